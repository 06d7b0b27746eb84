// An input for a secret, with a control that shows or hides what was typed ("Show " or "Hide "
// + its label).
import { forwardRef, useState } from "react";
import { Eye, EyeOff } from "lucide-react";
import { IconButton } from "./Button";
import { Input, type InputProps } from "./inputs";

export const SecretInput = forwardRef<HTMLInputElement, Omit<InputProps, "type"> & { revealLabel: string }>(function SecretInput(
  { revealLabel, className, ...rest },
  ref,
) {
  const [shown, setShown] = useState(false);
  return (
    <div className="relative w-full">
      <Input ref={ref} type={shown ? "text" : "password"} className={"pr-8 " + (className ?? "")} {...rest} />
      <span className="absolute top-1/2 right-1 -translate-y-1/2">
        <IconButton
          size="sm"
          label={(shown ? "Hide " : "Show ") + revealLabel}
          icon={shown ? <EyeOff /> : <Eye />}
          onClick={() => setShown((v) => !v)}
        />
      </span>
    </div>
  );
});

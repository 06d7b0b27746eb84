// The small pieces the cloud window's forms share: the e-mail and code checks and the error line.

export const EMAIL = /^\S+@\S+\.\S+$/;
export const SIX_DIGITS = /^\d{6}$/;
// A code may be typed with spaces between its digits.
export const digitsOf = (code: string) => code.replace(/\s/g, "");
export const errorOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const ErrorLine = ({ text }: { text?: string | null }) =>
  text ? (
    <p role="alert" className="text-sm text-danger" data-backup-error="">
      {text}
    </p>
  ) : null;

// The key dialogs, mounted once by the root.
import { GenerateKeyDialog } from "./GenerateKeyDialog";
import { InstallKeyDialog } from "./InstallKeyDialog";

export function KeyDialogs() {
  return (
    <>
      <GenerateKeyDialog />
      <InstallKeyDialog />
    </>
  );
}

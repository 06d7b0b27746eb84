// The QR code of a pairing link as a grid of modules: level M, a border of two modules.
import { encode } from "uqr";

export function pairingQrModules(text: string): { size: number; path: string } {
  const qr = encode(text, { ecc: "M", border: 2 });
  let path = "";
  qr.data.forEach((row, y) => row.forEach((on, x) => on && (path += `M${x} ${y}h1v1h-1z`)));
  return { size: qr.size, path };
}

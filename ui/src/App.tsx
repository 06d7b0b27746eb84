import { useEffect, useState } from "react";
import { eventSocket, shellIpc } from "./shell/transport";

// The root until the real page start-up lands: it shows that the page runs and is connected.
export function App() {
  const [connected, setConnected] = useState(false);

  useEffect(() => {
    if (!shellIpc()) return;
    let live = true;
    void eventSocket.ready().then(() => {
      if (live) setConnected(true);
    });
    return () => {
      live = false;
    };
  }, []);

  return (
    <main
      className="flex h-screen items-center justify-center bg-bg text-fg"
      data-bridge={connected ? "connected" : "waiting"}
    >
      <h1 className="text-2xl font-semibold tracking-tight">Quenvel</h1>
    </main>
  );
}

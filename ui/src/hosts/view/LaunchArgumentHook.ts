// Mounted once by the app root: starts the launch-argument handling with the page's own
// services, binds the keys of a new local terminal and of quick connect, and undoes both on
// unmount. Renders nothing.
import { useEffect, useRef } from "react";
import { type LaunchHandlingOptions, type SavedHostLike, startLaunchArgumentHandling } from "../store/launchArgs";
import { registerLaunchShortcuts } from "../store/launchServices";
import { useTerminalStore } from "../../terminal/store";

export function LaunchArgumentHook<H extends SavedHostLike>(props: { services: LaunchHandlingOptions<H> }): null {
  // The services are read when the hook starts; later renders do not restart it.
  const services = useRef(props.services);
  useEffect(() => startLaunchArgumentHandling(services.current), []);
  useEffect(() => registerLaunchShortcuts(useTerminalStore), []);
  return null;
}

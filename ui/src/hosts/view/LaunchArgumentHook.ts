// Mounted once by the app root: starts the launch-argument handling with the page's own
// services and undoes it on unmount. Renders nothing.
import { useEffect, useRef } from "react";
import { type LaunchHandlingOptions, type SavedHostLike, startLaunchArgumentHandling } from "../store/launchArgs";

export function LaunchArgumentHook<H extends SavedHostLike>(props: { services: LaunchHandlingOptions<H> }): null {
  // The services are read when the hook starts; later renders do not restart it.
  const services = useRef(props.services);
  useEffect(() => startLaunchArgumentHandling(services.current), []);
  return null;
}

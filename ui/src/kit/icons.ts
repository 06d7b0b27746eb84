// The few icons the kit itself draws; the rest of the page imports lucide directly.
export { ChevronDown, Loader2 as Spinner, X as CloseIcon, Minus, Plus } from "lucide-react";

// The page's component kit: every part of the page takes its controls from here.
export { cn, type ClassValue } from "./cn";
export { Button, IconButton, buttonClasses, type ButtonVariant, type Size } from "./Button";
export { Input, Textarea, Select, Field, Slider, Toggle, StepperRow } from "./inputs";
export { SecretInput } from "./SecretInput";
export { Dialog, openDialogCount, type DialogProps } from "./Dialog";
export { SegmentedControl, type SegmentedItem } from "./SegmentedControl";
export { Badge, StatusDot, Kbd, EmptyState, SectionHeader, type Tone } from "./display";
export { ResizeHandle, clampWidth } from "./ResizeHandle";
export { ChevronDown, Spinner, CloseIcon } from "./icons";
export { setFocusFallback, focusIsNowhere, focusToRestore, refocusIfLost } from "./focus";
export { listenForDismiss } from "./dismiss";

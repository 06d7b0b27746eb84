// Every limit of the pane layouts, the floating windows and the tab strips, named once.

// Dividers.
export const MIN_DIVIDER_SHARE = 0.08;
export const KEYBOARD_STEP = 0.05;
export const MIN_PANE_WIDTH_PX = 160;
export const MIN_PANE_HEIGHT_PX = 90;
export const DRAG_BOUND_MIN = 0.05;
export const DRAG_BOUND_MAX = 0.45;
// The divider's hit area starts this far before the boundary.
export const DIVIDER_HIT_OFFSET_PX = 4;

// Split trees.
export const MAX_SPLIT_ROOTS = 64;
export const MAX_SPLIT_DEPTH = 8;

// Focus.
export const RECENT_LIMIT = 200;
export const NEIGHBOUR_GAP_TOLERANCE_PX = 12;
// Pane elements thinner than this are not counted as visible.
export const MIN_VISIBLE_PANE_PX = 4;

// Floating windows.
export const DEFAULT_WINDOW = { width: 680, height: 480 };
export const DEFAULT_LOCAL_WINDOW = { width: 720, height: 520 };
export const FIRST_WINDOW_OFFSET = 40;
export const NEW_WINDOW_STEP = 30;
export const NEW_WINDOW_STEPS = 6;
export const CASCADE_STEP_X = 45;
export const CASCADE_STEP_Y = 40;
export const LOWEST_Z = 20;
export const FRONT_Z_FLOOR = 10;
export const Z_CEILING = 480;
export const SNAP_DISTANCE_PX = 18;
export const MIN_WINDOW = { width: 380, height: 260 };

// Tab strips and indicators.
export const ACTIVITY_GRACE_MS = 1500;
export const ATTENTION_INTERVAL_MS = 5000;
export const SERVER_TITLE_LIMIT = 80;
export const STRIP_EDGE_PX = 24;
export const STRIP_SCROLL_STEP_PX = 8;
export const MENU_EDGE_MARGIN_PX = 8;
export const MENU_ANCHOR_GAP_PX = 4;

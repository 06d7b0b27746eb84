// The two agent-hub settings the dashboard follows, read from the hub's settings group.
import { agentHubSettings } from "../../alerts/store/alerts";

export const focusViewByDefault = () => agentHubSettings().focusViewByDefault;
export const savesTranscripts = () => agentHubSettings().saveTranscripts;

// Mounts the memo-transcription provider around the interface, the memo
// panel in the photo window, the memo summaries of the browse screen and the
// "Voice memos" card in the settings screen.
import { frameSlots } from "../../frame/slots";
import { browseSlots } from "../browse/slots";
import { MemoPanel } from "./MemoPanel";
import { MemoProvider } from "./MemoProvider";
import { MemoSettings } from "./MemoSettings";
import { useMemoDecorations } from "./useMemoDecorations";

frameSlots.providers.push(MemoProvider);
frameSlots.settingsSections.memos = MemoSettings;
browseSlots.windowMemo = MemoPanel;
browseSlots.useMemoDecorations = useMemoDecorations;

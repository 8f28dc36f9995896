// Mounts the memo-transcription provider around the interface, the memo
// panel in the photo window, the memo summaries of the browse screen and the
// "Voice memos" card in the settings screen's Browse & Preview tab.
import { frameSlots } from "../../frame/slots";
import { browseSlots } from "../browse/slots";
import { MemoPanel } from "./MemoPanel";
import { MemoProvider } from "./MemoProvider";
import { MemoSettings } from "./MemoSettings";
import { useMemoDecorations } from "./useMemoDecorations";

frameSlots.providers.push(MemoProvider);
// The card sits in Browse & Preview, beside the other preview behaviour.
(frameSlots.settingsCards.browse ??= []).push(MemoSettings);
browseSlots.windowMemo = MemoPanel;
browseSlots.useMemoDecorations = useMemoDecorations;

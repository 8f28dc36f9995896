// After a chunk of an ingest lands: the copies go into the catalog's index.
import { recordActivity } from "../../frame/activity";
import { callCommand } from "../../host/callCommand";
import { errorText } from "../common/text";

export async function indexLanded(landed: string[]): Promise<void> {
  if (landed.length > 0) {
    await callCommand("ingest_index_paths", { paths: landed }).catch((e) => recordActivity("info", `ingest: index update failed: ${errorText(e)}`));
  }
}

// The metadata a naming pattern needs, read before rendering: every tag of
// the token table in calls of 200 paths, then the camera facts of RAW files
// again from the files themselves, and the people-name settings.
import { callCommand } from "../../host/callCommand";
import { isRaw } from "../browse/mediaClasses";
import { ALL_TOKEN_TAGS, CAMERA_TAGS, PEOPLE_SETTING_KEYS, readPeopleSettings, type PeopleSettings } from "./namingPattern";
import { traceFailure } from "../../frame/activity";

export const META_CHUNK = 200;

export type PatternMeta = { meta: Map<string, Record<string, string>>; people: PeopleSettings };

export async function readPeople(): Promise<PeopleSettings> {
  const values: Record<string, string | null> = {};
  for (const key of PEOPLE_SETTING_KEYS) values[key] = await callCommand("settings_get", { key }).catch(traceFailure(`settings_get ${key}`, null));
  return readPeopleSettings(values);
}

// `onChunk` runs after every call so a preview can refresh as values arrive.
export async function readPatternMeta(
  files: readonly { file_path: string; extension: string }[],
  onChunk?: (meta: Map<string, Record<string, string>>) => void,
): Promise<PatternMeta> {
  const meta = new Map<string, Record<string, string>>();
  const paths = files.map((f) => f.file_path);
  for (let i = 0; i < paths.length; i += META_CHUNK) {
    const rows = await callCommand("metadata_read_for_photos", { filePaths: paths.slice(i, i + META_CHUNK), tags: ALL_TOKEN_TAGS });
    for (const r of rows) meta.set(r.file_path, { ...r.tags });
    onChunk?.(new Map(meta));
  }
  const raws = files.filter((f) => isRaw(f.extension.toLowerCase())).map((f) => f.file_path);
  for (let i = 0; i < raws.length; i += META_CHUNK) {
    try {
      const rows = await callCommand("metadata_read_for_photos", { filePaths: raws.slice(i, i + META_CHUNK), tags: CAMERA_TAGS, fromOriginal: true });
      for (const r of rows) {
        const into = meta.get(r.file_path) ?? {};
        for (const [tag, value] of Object.entries(r.tags)) if (value.trim()) into[tag] = value;
        meta.set(r.file_path, into);
      }
    } catch {
      // camera files that cannot be read: their values are a refinement; what was read stays
    }
  }
  return { meta, people: await readPeople() };
}

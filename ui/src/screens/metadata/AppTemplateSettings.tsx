// The "Vorlink Metadata" tab of the settings screen: the one default caption
// template. Its caption, keywords, people and comment fields are edited here
// (the set a job's Embed writes for every organization and job without one
// of its own); the whole template, those fields among the rest, is the
// metadata editor's default XMP template, which the photo window's Save and
// the workspace's caption write compose with and Save as Default stores.
import { useState } from "react";
import { useNavigate } from "react-router-dom";
import { usePromised } from "../../host/useCommand";
import { useToast } from "../../frame/toast";
import { Card } from "../common/ui";
import { errorText } from "../common/text";
import { writeStored } from "../common/storage";
import { fieldLabel } from "./fieldCatalog";
import { HANDOFF_KEYS } from "./MetadataScreen";
import { defaultTemplate, type Template } from "./stamping";
import { TemplateEditor } from "./TemplateEditor";

function DefaultXmpTemplate({ generation }: { generation: number }) {
  const { showToast } = useToast();
  const navigate = useNavigate();
  const template: Template | null =
    usePromised(
      (stillAsked) =>
        defaultTemplate().catch((e: unknown) => {
          if (stillAsked()) showToast(`Couldn't read the default XMP template: ${errorText(e)}`, "error");
          throw e;
        }),
      // Read again after the editor above saves: it writes this template.
      [showToast, generation],
    ) ?? null;
  // The metadata editor opens on the template and stores it with Save as Default.
  const edit = () => {
    writeStored(HANDOFF_KEYS.default, JSON.stringify({ template: template ?? {}, ts: Date.now() }));
    navigate("/metadata");
  };
  const fields = Object.entries(template ?? {});
  return (
    <Card
      title="Default XMP template"
      right={
        <button type="button" className="tl-btn tl-btn-secondary" disabled={!template} onClick={edit}>
          Edit in the metadata editor…
        </button>
      }
    >
      {!template ? (
        <p className="tl-muted text-sm">Loading…</p>
      ) : fields.length === 0 ? (
        <p className="tl-muted text-sm">No fields. Person defaults have nothing to fill.</p>
      ) : (
        <table className="text-sm" data-testid="default-xmp-template">
          <tbody>
            {fields.map(([id, text]) => (
              <tr key={id}>
                <td className="pr-4">{fieldLabel(id)}</td>
                <td className="font-mono">{text}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Card>
  );
}

export function AppTemplateSettings() {
  const [generation, setGeneration] = useState(0);
  return (
    <div className="flex flex-col gap-4" data-testid="app-template-settings">
      <p className="tl-muted text-sm">
        One default template for every photo, unless the folder, organization or job has a template of its own: the photo window&apos;s Save and the workspace&apos;s caption write
        write all of it; a job&apos;s Embed writes its caption, keywords, people and comment fields, edited here. The metadata editor&apos;s Save as Default stores the same template.
      </p>
      <TemplateEditor kind="app" onSaved={() => setGeneration((g) => g + 1)} />
      <DefaultXmpTemplate generation={generation} />
    </div>
  );
}

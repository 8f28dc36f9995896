// The "Vorlink Metadata" tab of the settings screen: the caption template set
// that every organization and job without one of its own writes, and the
// default XMP template that the metadata editor's person defaults and every
// folder without a template of its own start from.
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

function DefaultXmpTemplate() {
  const { showToast } = useToast();
  const navigate = useNavigate();
  const template: Template | null =
    usePromised(
      (stillAsked) =>
        defaultTemplate().catch((e: unknown) => {
          if (stillAsked()) showToast(`Couldn't read the default XMP template: ${errorText(e)}`, "error");
          throw e;
        }),
      [showToast],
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
  return (
    <div className="flex flex-col gap-4" data-testid="app-template-settings">
      <p className="tl-muted text-sm">The fields written into matched photos for every organization and job that has no templates of its own.</p>
      <TemplateEditor kind="app" />
      <DefaultXmpTemplate />
    </div>
  );
}

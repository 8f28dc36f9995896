// Face review (/review): every job with its photos, the photos with people and the
// faces still waiting for a decision, the ones to review first; each opens in
// its workspace. The dashboard's review and job tiles lead here.
import { Link } from "react-router-dom";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import { counted, errorText } from "../common/text";
import { proc } from "./api";
import { facesToReview, reviewOrder, type ReviewRow } from "./reviewRules";

export default function ReviewScreen() {
  const { showToast } = useToast();
  const rows =
    usePromised(
      async (stillAsked) => {
        try {
          const [jobs, orgs] = await Promise.all([callCommand("jobs_list"), callCommand("organizations_list")]);
          const orgName = new Map(orgs.map((o) => [o.id, o.name]));
          const out = await Promise.all(
            jobs.map(async (j): Promise<ReviewRow> => {
              const [summary, sources] = await Promise.all([proc("processing_job_match_summary", { jobId: j.id }), proc("processing_review_source_counts", { jobId: j.id })]);
              return { id: j.id, name: j.name, org: orgName.get(j.organization_id) ?? "", status: j.status, photos: summary.photo_count, matched: summary.matched_photo_count, toReview: facesToReview(sources) };
            }),
          );
          return reviewOrder(out);
        } catch (e) {
          if (stillAsked()) showToast(`Failed to load: ${errorText(e)}`, "error");
          return [] as ReviewRow[];
        }
      },
      [showToast],
    ) ?? null;

  const waiting = rows?.reduce((n, r) => n + r.toReview, 0) ?? 0;
  return (
    <div className="h-full overflow-auto p-6">
      <h1 className="text-xl font-semibold" data-testid="screen-title">
        Face review
      </h1>
      <p className="tl-muted mb-4 text-sm">
        {rows === null ? "Loading jobs…" : rows.length === 0 ? "No jobs yet." : waiting === 0 ? "Nothing waits for review." : `${counted(waiting, "face")} to review across ${counted(rows.filter((r) => r.toReview > 0).length, "job")}.`}
      </p>
      {rows !== null && rows.length === 0 && (
        <p className="text-sm">
          Create a job on the <Link className="underline" to="/process">processing screen</Link>, scan its folder and run Find faces; the faces to check show here.
        </p>
      )}
      {rows !== null && rows.length > 0 && (
        <table className="w-full max-w-4xl text-sm" data-testid="review-jobs">
          <thead>
            <tr className="text-left">
              <th className="py-1">Job</th>
              <th>Organization</th>
              <th>Status</th>
              <th className="text-right" title="A RAW+JPEG pair is one photo">
                Photos
              </th>
              <th className="text-right" title="Photos with at least one person tagged: the photos Embed metadata writes">
                With people
              </th>
              <th className="text-right">To review</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.id} className="border-t border-[color:var(--tl-border)]" data-testid="review-job">
                <td className="py-1">
                  <Link className="underline" to={`/jobs/${r.id}`}>
                    {r.name}
                  </Link>
                </td>
                <td>{r.org}</td>
                <td>{r.status}</td>
                <td className="text-right">{r.photos}</td>
                <td className="text-right">{r.matched}</td>
                <td className={`text-right ${r.toReview > 0 ? "font-semibold" : ""}`}>{r.toReview}</td>
                <td className="pl-3 text-right">
                  <Link className="tl-btn tl-btn-secondary" to={`/jobs/${r.id}/workspace`}>
                    {r.toReview > 0 ? "Review →" : "Open →"}
                  </Link>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

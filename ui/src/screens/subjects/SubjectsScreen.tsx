// The people screen: organizations with their categories and teams on the
// left, the people of the chosen scope as editable cards on the right.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { ModalDialog } from "../../frame/ModalDialog";
import { anyModalOpen } from "../../frame/modalStack";
import { requestLeave } from "../../frame/leaveGuard";
import { failedText, useToast } from "../../frame/toast";
import { useEachAnswer, usePromised } from "../../host/useCommand";
import { counted, people, trimOrNull } from "../common/text";
import { readStored, readStoredId, SELECTED_ORG_KEY, writeStored } from "../common/storage";
import { organizationsApi, type Organization } from "../organizations/api";
import { categoriesApi, codeSetsApi, subjectsApi, type CodeSet, type Subject, type SubcategoryWithCount, type CategoryWithCount } from "./api";
import { MoveDialog, OrgDialog, SubjectDialog, moveMessage } from "./dialogs";
import { clickSelect, readSortOrder, scopeLabel, visibleSubjects, type Selection, type SortOrder } from "./rules";
import { Sidebar, type CategoryForm, type OrgSidebarData, type Scope, type SubcategoryForm } from "./Sidebar";
import { SubjectCard, type InlineKey } from "./SubjectCard";
import { listen } from "../../host/bridge";
import type { IndexHeadshotsProgress } from "../../host/contract";
import { ReferencesDialog, useAddFaces } from "./FacesPanel";
import { usePathDialog } from "../common/usePathDialog";
import { HeadshotArea, useHeadshotPicker, useHeadshots, type HeadshotTarget } from "./HeadshotArea";
import { takeHeadshotHandOver } from "./sendToHeadshots";
import { headshotApi, onProgress } from "./headshotApi";
import { allOrgsText, reindexJerseyText, savedIndexText } from "./headshotRules";
import { CloudTeamsRail, type CloudSelection } from "./cloudTeams/CloudTeamsRail";
import { CloudTeamBanner, CloudTeamPreview, OffTeamBanner } from "./cloudTeams/CloudTeamPane";
import { useCloudTeams } from "./cloudTeams/useCloudTeams";
import { CloudImportDialog } from "./cloudTeams/CloudImportDialog";
import { imageUrl } from "../cloud/cloudRules";
import { CloseIcon } from "../../frame/icons";
import { traceFailure } from "../../frame/activity";

const EXPANDED_KEY = "tvl-local.subjects.expanded-orgs";
const NO_SIDEBAR: Record<number, OrgSidebarData | undefined> = {};
const SORT_KEY = "tvl-local.subjects.sort";

function readExpanded(selected: number | null): Set<number> {
  const raw = readStored(EXPANDED_KEY);
  if (raw !== null) {
    try {
      const v = JSON.parse(raw);
      if (Array.isArray(v)) return new Set(v.filter((x): x is number => typeof x === "number"));
    } catch {
      // unreadable: fall back to the selected organization
    }
  }
  return new Set(selected === null ? [] : [selected]);
}

function sameScope(a: Scope, b: Scope): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// One step of reading the people: the list, then its face counts.
type PeopleStep = { list?: Subject[]; faces?: Map<number, number> };

export default function SubjectsScreen() {
  const { showToast } = useToast();
  const navigate = useNavigate();
  const [orgs, setOrgs] = useState<Organization[] | null>(null);
  const [selectedOrgId, setSelectedOrgIdRaw] = useState<number | null>(() => readStoredId(SELECTED_ORG_KEY));
  const [shownOrgId, setShownOrgId] = useState<number | null>(() => readStoredId(SELECTED_ORG_KEY));
  const [scope, setScope] = useState<Scope>({ kind: "all" });
  const [expandedOrgs, setExpandedOrgs] = useState<Set<number>>(() => readExpanded(readStoredId(SELECTED_ORG_KEY)));
  const [expandedCats, setExpandedCats] = useState<Set<number>>(new Set());
  const [subjects, setSubjects] = useState<Subject[]>([]);
  const [faces, setFaces] = useState<Map<number, number>>(new Map());
  const [loadingPeople, setLoadingPeople] = useState(false);
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<SortOrder>(() => readSortOrder(readStored(SORT_KEY)));
  const [selection, setSelection] = useState<Selection>({ ids: new Set(), anchor: null });
  const [codeSets, setCodeSets] = useState<CodeSet[]>([]);
  const [reloadTick, setReloadTick] = useState(0);
  const [orgDialog, setOrgDialog] = useState<{ org: Organization | null } | null>(null);
  const [subjectDialog, setSubjectDialog] = useState<{ subject: Subject | null } | null>(null);
  const [moveOpen, setMoveOpen] = useState(false);
  const [deleteVisibleOpen, setDeleteVisibleOpen] = useState(false);
  const [deleteOrgOpen, setDeleteOrgOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const dragged = useRef<number[]>([]);
  const location = useLocation();
  const [facesVersion, setFacesVersion] = useState(0);
  const [referencesFor, setReferencesFor] = useState<Subject | null>(null);
  const [savedRun, setSavedRun] = useState<"one" | "all" | null>(null);
  const [savedProgress, setSavedProgress] = useState<IndexHeadshotsProgress | null>(null);
  const [rereading, setRereading] = useState(false);
  const [guard, setGuard] = useState<{ then: () => void } | null>(null);

  const setSelectedOrgId = useCallback((id: number | null) => {
    setSelectedOrgIdRaw(id);
    writeStored(SELECTED_ORG_KEY, id === null ? null : String(id));
  }, []);
  const reload = () => setReloadTick((t) => t + 1);
  // The Cloud teams section: its selection replaces the sidebar's while set.
  const [cloudSel, setCloudSel] = useState<CloudSelection | null>(null);
  const [cloudImportOpen, setCloudImportOpen] = useState(false);

  const loadOrgs = useCallback(
    () =>
      organizationsApi.list().then(
        (list) => {
          setOrgs(list);
          const local = list.filter((o) => !o.cloud_client_id);
          if (local.length === 1) {
            setSelectedOrgId(local[0].id);
            setShownOrgId((cur) => (cur !== null && list.some((o) => o.id === cur && o.cloud_client_id) ? cur : local[0].id));
          } else {
            setSelectedOrgIdRaw((cur) => (cur !== null && local.some((o) => o.id === cur) ? cur : null));
            setShownOrgId((cur) => (cur !== null && list.some((o) => o.id === cur) ? cur : null));
          }
        },
        (e) => showToast(failedText("Org load", e), "error"),
      ),
    [setSelectedOrgId, showToast],
  );

  const cloud = useCloudTeams(() => {
    void loadOrgs();
    reload();
  });
  const selectCloud = (s: CloudSelection) => {
    setCloudSel(s);
    if (s.kind === "team") {
      setShownOrgId(s.organizationId);
      setScope({ kind: "subcategory", categoryId: s.categoryId, subcategoryId: s.subcategoryId });
    } else if (s.kind === "offTeam") {
      setShownOrgId(s.organizationId);
      setScope({ kind: "uncategorized" });
    }
  };

  useEffect(() => {
    void loadOrgs();
    codeSetsApi.list().then(setCodeSets, (e) => (traceFailure("code sets")(e), setCodeSets([])));
  }, [loadOrgs]);

  // Sidebar: every local organization's categories, teams and uncategorized count.
  // A failed read keeps the sidebar shown.
  const sidebar =
    usePromised(
      orgs
        ? (stillAsked) => {
            const targets = orgs.filter((o) => !o.cloud_client_id || o.id === shownOrgId);
            return Promise.all(
              targets.map(async (o) => {
                const [categories, subcategories, uncategorized] = await Promise.all([
                  categoriesApi.list(o.id),
                  categoriesApi.subListByOrg(o.id),
                  subjectsApi.countUncategorized(o.id),
                ]);
                return [o.id, { categories, subcategories, uncategorized }] as const;
              }),
            ).then(
              (entries): Record<number, OrgSidebarData | undefined> => Object.fromEntries(entries),
              (e) => {
                if (stillAsked()) showToast(failedText("Sidebar load", e), "error");
                throw e;
              },
            );
          }
        : null,
      [orgs, shownOrgId, reloadTick],
    ) ?? NO_SIDEBAR;

  // People of the scope, once the shown organization is known to exist.
  const shownKnown = orgs !== null && orgs.some((o) => o.id === shownOrgId);
  // A new organization, scope or reload starts over: the people list empties
  // or shows it is loading, the selection clears on a new organization or
  // scope.
  const [seen, setSeen] = useState<{ shownOrgId: number | null; shownKnown: boolean; scope: Scope; reloadTick: number } | null>(null);
  if (seen === null || seen.shownOrgId !== shownOrgId || seen.shownKnown !== shownKnown || seen.scope !== scope || seen.reloadTick !== reloadTick) {
    setSeen({ shownOrgId, shownKnown, scope, reloadTick });
    if (shownOrgId === null || !shownKnown) setSubjects([]);
    else setLoadingPeople(true);
    if (seen === null || seen.shownOrgId !== shownOrgId || seen.scope !== scope) setSelection({ ids: new Set(), anchor: null });
  }
  // The list shows as soon as it is read, its face counts after it.
  const peopleRead = usePromised<PeopleStep>(
    shownOrgId === null || !shownKnown
      ? null
      : (stillAsked, show) => {
          const request =
            scope.kind === "all"
              ? subjectsApi.listByOrg(shownOrgId)
              : scope.kind === "uncategorized"
                ? subjectsApi.listUncategorized(shownOrgId)
                : scope.kind === "category"
                  ? subjectsApi.listByCategory(scope.categoryId)
                  : subjectsApi.listBySubcategory(scope.subcategoryId);
          return request.then(
            async (list) => {
              show({ list });
              // A failed count read leaves every card at 0 faces.
              const faces = await subjectsApi.embeddingCounts().then(
                (rows) => new Map(rows.map((r) => [r.subject_id, r.count])),
                () => new Map<number, number>(),
              );
              return { faces };
            },
            (e) => {
              if (stillAsked()) showToast(failedText("Subjects load", e), "error");
              return {};
            },
          );
        },
    [shownOrgId, shownKnown, scope, reloadTick, showToast],
  );
  useEachAnswer(peopleRead, (step) => {
    setLoadingPeople(false);
    if (step.list) setSubjects(step.list);
    if (step.faces) setFaces(step.faces);
  });

  // The code set bound to a category or team scope, read again on a new
  // scope or reload; until then none shows, and one chosen here holds for
  // its scope.
  const boundRead = usePromised(
    scope.kind !== "category" && scope.kind !== "subcategory"
      ? null
      : () =>
          codeSetsApi
            .forScope(scope.kind === "subcategory" ? scope.subcategoryId : null, scope.kind === "category" ? scope.categoryId : null)
            .then((ids) => ({ scope, reloadTick, id: ids[0] ?? null })),
    [scope, reloadTick],
  );
  const [boundChosen, setBoundChosen] = useState<{ scope: Scope; reloadTick: number; id: number | null } | null>(null);
  const boundOf = (b: typeof boundChosen) => (b && b.scope === scope && b.reloadTick === reloadTick ? b : null);
  const boundSet = (boundOf(boundChosen) ?? boundOf(boundRead ?? null))?.id ?? null;

  useEffect(() => writeStored(EXPANDED_KEY, JSON.stringify([...expandedOrgs])), [expandedOrgs]);
  useEffect(() => writeStored(SORT_KEY, sort), [sort]);

  const visible = useMemo(() => visibleSubjects(subjects, filter, sort), [subjects, filter, sort]);
  const visibleIds = useMemo(() => visible.map((s) => s.id), [visible]);
  const localOrgs = (orgs ?? []).filter((o) => !o.cloud_client_id);
  const shownOrg = orgs?.find((o) => o.id === shownOrgId) ?? null;
  const selectedOrg = orgs?.find((o) => o.id === selectedOrgId) ?? null;
  const shownData = shownOrgId === null ? undefined : sidebar[shownOrgId];
  const currentSub = scope.kind === "subcategory" ? shownData?.subcategories.find((x) => x.id === scope.subcategoryId) : undefined;
  const target: HeadshotTarget | null =
    shownOrg && scope.kind === "subcategory" && currentSub ? { organizationId: shownOrg.id, categoryId: scope.categoryId, sub: currentSub } : null;
  const headshots = useHeadshots(target, reload);
  const headshotPicker = useHeadshotPicker(headshots);
  const { stage } = headshots;
  const hasTarget = target !== null;

  // Photos sent from Browse wait for a group, then become headshot cards.
  const [sentPhotos, setSentPhotos] = useState<string[]>([]);
  useEffect(() => {
    const t = setTimeout(() => {
      const list = takeHeadshotHandOver();
      if (list.length > 0) setSentPhotos(list);
    }, 0);
    return () => clearTimeout(t);
  }, []);
  useEffect(() => {
    if (!hasTarget || sentPhotos.length === 0) return;
    const list = sentPhotos;
    queueMicrotask(() => {
      setSentPhotos([]);
      void stage(list);
    });
  }, [hasTarget, sentPhotos, stage]);

  // Files dropped on the window go to the current team.
  useEffect(() => {
    if (!hasTarget) return;
    return listen("drag-drop", (payload) => void stage(payload.paths));
  }, [hasTarget, stage]);

  // Files sent from another screen are taken from the navigation state at
  // once and staged as soon as a team is current and the formats are known.
  const sentFiles = useRef<string[]>([]);
  const ready = hasTarget && headshots.formats !== null;
  useEffect(() => {
    const sent = (location.state as { sendHeadshots?: unknown } | null)?.sendHeadshots;
    if (!Array.isArray(sent)) return;
    navigate(location.pathname + location.search, { replace: true, state: null });
    const paths = sent.filter((p): p is string => typeof p === "string");
    if (paths.length === 0) return;
    sentFiles.current = [...sentFiles.current, ...paths];
    if (!hasTarget) showToast(`${counted(paths.length, "file")} ready — pick a team to add ${paths.length === 1 ? "it" : "them"} to`, "info");
  }, [location, navigate, hasTarget, showToast]);
  useEffect(() => {
    if (!ready || sentFiles.current.length === 0) return;
    const paths = sentFiles.current;
    sentFiles.current = [];
    void stage(paths);
  }, [ready, stage, location]);

  // Window keys: Ctrl+A selects every visible card, Ctrl+Shift+A and Escape clear.
  const latest = useRef({ visibleIds, selection });
  // Written at commit, so a key pressed before the next paint sees this render.
  useLayoutEffect(() => {
    latest.current = { visibleIds, selection };
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const el = document.activeElement as HTMLElement | null;
      const typing = el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
      if (e.defaultPrevented || typing || anyModalOpen()) return;
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
        e.preventDefault();
        setSelection(e.shiftKey ? { ids: new Set(), anchor: null } : { ids: new Set(latest.current.visibleIds), anchor: latest.current.selection.anchor });
      } else if (e.key === "Escape" && !e.ctrlKey && !e.metaKey && !e.shiftKey && !e.altKey && latest.current.selection.ids.size > 0) {
        setSelection({ ids: new Set(), anchor: null });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const showOrg = (orgId: number) => {
    setShownOrgId(orgId);
    setSelectedOrgId(orgId);
    setScope({ kind: "all" });
    setExpandedOrgs((s) => (s.has(orgId) ? s : new Set([...s, orgId])));
  };
  const toggle = (set: Set<number>, id: number) => {
    const n = new Set(set);
    if (n.has(id)) n.delete(id);
    else n.add(id);
    return n;
  };

  const saveField = async (s: Subject, key: InlineKey, text: string): Promise<boolean> => {
    const value = key === "display_name" ? text.trim() : trimOrNull(text);
    try {
      const saved = await subjectsApi.update({
        id: s.id,
        external_id: s.external_id,
        display_name: s.display_name,
        grade_or_year: s.grade_or_year,
        team_or_group: s.team_or_group,
        jersey_number: s.jersey_number,
        position: s.position,
        reference: s.reference,
        is_staff: s.is_staff,
        notes: s.notes,
        category_id: s.category_id,
        subcategory_id: s.subcategory_id,
        [key]: value,
      });
      setSubjects((list) => list.map((x) => (x.id === saved.id ? saved : x)));
      return true;
    } catch (e) {
      showToast(failedText("Save", e), "error");
      return false;
    }
  };

  const dropOn = async (orgId: number, categoryId: number, subcategoryId: number | null) => {
    const ids = dragged.current;
    if (ids.length === 0) return;
    try {
      const r = await subjectsApi.moveBulk(ids, orgId, categoryId, subcategoryId);
      const m = moveMessage(r.moved, r.skipped, "already there");
      showToast(m.text, m.error ? "error" : "success");
    } catch (e) {
      showToast(failedText("Move", e), "error");
    }
    dragged.current = [];
    setSelection({ ids: new Set(), anchor: null });
    reload();
  };

  const createCategory = async (orgId: number, f: CategoryForm): Promise<boolean> => {
    const name = f.category.trim();
    if (name === "") return false;
    try {
      const cat = await categoriesApi.create({ organization_id: orgId, name, description: null });
      const sub = f.subcategory.trim();
      if (sub !== "") {
        await categoriesApi.subCreate({ category_id: cat.id, name: sub, display_name: null, description: null, team_name: trimOrNull(f.team), reference_base: trimOrNull(f.base) });
      }
      showToast("Category created", "success");
      setShownOrgId(orgId);
      setScope({ kind: "category", categoryId: cat.id });
      setExpandedCats((s) => new Set([...s, cat.id]));
      reload();
      return true;
    } catch (e) {
      showToast(failedText("Create", e), "error");
      return false;
    }
  };
  const createSubcategory = async (categoryId: number, f: SubcategoryForm): Promise<boolean> => {
    const name = f.name.trim();
    if (name === "") return false;
    try {
      await categoriesApi.subCreate({ category_id: categoryId, name, display_name: null, description: null, team_name: trimOrNull(f.team), reference_base: trimOrNull(f.base) });
      showToast("Subcategory created", "success");
      reload();
      return true;
    } catch (e) {
      showToast(failedText("Create", e), "error");
      return false;
    }
  };
  const updateSubcategory = async (sub: SubcategoryWithCount, f: SubcategoryForm): Promise<boolean> => {
    const name = f.name.trim();
    if (name === "") return false;
    const newTeam = f.team.trim();
    const oldTeam = (sub.team_name ?? "").trim();
    try {
      await categoriesApi.subUpdate({ id: sub.id, name, display_name: sub.display_name, description: sub.description, team_name: trimOrNull(f.team), reference_base: trimOrNull(f.base) });
      let applied = 0;
      if (newTeam !== "" && newTeam !== oldTeam) applied = await categoriesApi.applyTeam(sub.id, newTeam, oldTeam === "" ? null : oldTeam);
      showToast(applied > 0 ? `Saved — team applied to ${people(applied)}` : "Subcategory saved", "success");
      reload();
      return true;
    } catch (e) {
      showToast(failedText("Save", e), "error");
      return false;
    }
  };
  const deleteCategory = async (cat: CategoryWithCount) => {
    if (cat.subject_count > 0) {
      showToast(`Can't delete ${cat.name} — ${counted(cat.subject_count, "subject")} still inside. Move them first.`, "error");
      return;
    }
    try {
      await categoriesApi.remove(cat.id);
      showToast(`${cat.name} deleted`, "success");
      if ((scope.kind === "category" || scope.kind === "subcategory") && scope.categoryId === cat.id) setScope({ kind: "all" });
      reload();
    } catch (e) {
      showToast(failedText("Delete", e), "error");
    }
  };
  const deleteSubcategory = async (sub: SubcategoryWithCount) => {
    if (sub.subject_count > 0) {
      showToast(`Can't delete subcategory — ${counted(sub.subject_count, "subject")} still inside.`, "error");
      return;
    }
    try {
      await categoriesApi.subRemove(sub.id);
      showToast("Subcategory deleted", "success");
      if (scope.kind === "subcategory" && scope.subcategoryId === sub.id) setScope({ kind: "category", categoryId: scope.categoryId });
      reload();
    } catch (e) {
      showToast(failedText("Delete", e), "error");
    }
  };

  const deleteSelected = async () => {
    const ids = [...selection.ids];
    const noun = ids.length === 1 ? "person" : "people";
    if (!window.confirm(`Delete ${ids.length} selected ${noun}? Their reference faces go too. This cannot be undone.`)) return;
    try {
      const n = await subjectsApi.removeBulk(ids);
      showToast(`Deleted ${people(n)}`, "success");
      setSelection({ ids: new Set(), anchor: null });
      reload();
    } catch (e) {
      showToast(failedText("Delete", e), "error");
    }
  };
  const deleteVisible = async () => {
    const ids = visibleIds;
    try {
      const n = await subjectsApi.removeBulk(ids);
      showToast(n === ids.length ? `${counted(n, "subject")} deleted` : `${n}/${ids.length} deleted (some had already been removed)`, "success");
      setDeleteVisibleOpen(false);
      reload();
    } catch (e) {
      showToast(failedText("Bulk delete", e), "error");
    }
  };
  const deleteOrg = async () => {
    if (selectedOrgId === null) return;
    const name = selectedOrg?.name ?? "Organization";
    try {
      await organizationsApi.remove(selectedOrgId);
      showToast(`${name} deleted`, "success");
      setSelectedOrgId(null);
      setShownOrgId(null);
      setDeleteOrgOpen(false);
      void loadOrgs();
    } catch (e) {
      showToast(failedText("Delete", e), "error");
    }
  };
  const setCommonCodes = async (setId: number | null) => {
    if (scope.kind !== "category" && scope.kind !== "subcategory") return;
    try {
      const [kind, id] = scope.kind === "category" ? (["category", scope.categoryId] as const) : (["subcategory", scope.subcategoryId] as const);
      await codeSetsApi.replaceForScope(kind, id, setId === null ? [] : [setId]);
      setBoundChosen({ scope, reloadTick, id: setId });
      showToast(setId === null ? "Common codes cleared" : "Common codes set for this team", "success");
    } catch (e) {
      showToast(`Couldn't save common codes: ${String(e)}`, "error");
    }
  };

  const facesChanged = () => {
    setFacesVersion((v) => v + 1);
    reload();
  };

  const cardFaces = useAddFaces(facesChanged);
  const facesPicker = usePathDialog();

  const followSaved = () => onProgress("index-headshots-progress", setSavedProgress);
  const indexFromSaved = async () => {
    if (!shownOrg) return;
    setSavedRun("one");
    const stop = followSaved();
    try {
      const r = savedIndexText(await headshotApi.indexFromSaved(shownOrg.id));
      showToast(r.text, r.type);
    } catch (e) {
      showToast(failedText("Bulk enroll", e), "error");
    } finally {
      stop();
      setSavedRun(null);
      setSavedProgress(null);
      reload();
    }
  };
  const indexFromSavedAll = async () => {
    const all = orgs ?? [];
    if (all.length === 0) return;
    if (!window.confirm(`Index saved headshots for ALL ${counted(all.length, "organization")}? This runs serially and can take a few minutes per org with many subjects.`)) return;
    setSavedRun("all");
    const stop = followSaved();
    const sum = { created: 0, total: 0, no_face: 0, errored: 0 };
    let done = 0;
    let failed = 0;
    try {
      for (const o of all) {
        try {
          const r = await headshotApi.indexFromSaved(o.id);
          sum.created += r.created;
          sum.total += r.total;
          sum.no_face += r.no_face;
          sum.errored += r.errored;
          done += 1;
        } catch (e) {
          failed += 1;
          showToast(`${o.name}: ${String(e)}`, "error");
        }
      }
      const r = allOrgsText(sum, done, all.length, failed);
      showToast(r.text, r.type);
    } finally {
      stop();
      setSavedRun(null);
      setSavedProgress(null);
      reload();
    }
  };
  const rereadJerseys = async () => {
    if (!shownOrg) return;
    setRereading(true);
    try {
      const r = reindexJerseyText(await headshotApi.rereadJerseys(shownOrg.id));
      showToast(r.text, r.type);
    } catch (e) {
      showToast(failedText("Reindex", e), "error");
    } finally {
      setRereading(false);
      reload();
    }
  };

  const openCsv = () => {
    if (!shownOrg) return;
    const q = new URLSearchParams({ org: String(shownOrg.id) });
    let label = shownOrg.name;
    const cat = (id: number) => shownData?.categories.find((c) => c.id === id)?.name ?? "";
    if (scope.kind === "category") {
      q.set("cat", String(scope.categoryId));
      label += ` › ${cat(scope.categoryId)}`;
    } else if (scope.kind === "subcategory") {
      q.set("cat", String(scope.categoryId));
      q.set("sub", String(scope.subcategoryId));
      const s = shownData?.subcategories.find((x) => x.id === scope.subcategoryId);
      label += ` › ${cat(scope.categoryId)} › ${s ? s.display_name || s.name : ""}`;
    }
    // The export has no uncategorized-only filter: from that scope it takes the
    // whole organization, and the label says so.
    q.set("label", label);
    navigate(`/subjects/csv?${q.toString()}`);
  };

  const close = () => {
    const go = () => navigate("/browse");
    if (!requestLeave(go)) go();
  };

  const scopeDefaults =
    scope.kind === "category"
      ? { categoryId: scope.categoryId, subcategoryId: null }
      : scope.kind === "subcategory"
        ? { categoryId: scope.categoryId, subcategoryId: scope.subcategoryId }
        : { categoryId: null, subcategoryId: null };
  const emptyText = filter.trim() ? "No matches." : scope.kind === "all" ? "No subjects in this organization yet." : "Nothing in this category yet.";

  return (
    <div className="flex h-full min-h-0">
      <aside className="w-72 shrink-0 overflow-auto border-r border-[color:var(--tl-border)] bg-[var(--tl-surface)] p-3">
        <Sidebar
          orgs={orgs ?? []}
          data={sidebar}
          shownOrgId={shownOrgId}
          scope={scope}
          expandedOrgs={expandedOrgs}
          expandedCats={expandedCats}
          dropEnabled
          onShowOrg={showOrg}
          onToggleOrg={(id) => setExpandedOrgs((s) => toggle(s, id))}
          onToggleCat={(id) => setExpandedCats((s) => toggle(s, id))}
          onScope={(orgId, s) => {
            const go = () => {
              setCloudSel(null);
              setShownOrgId(orgId);
              setSelectedOrgId(orgId);
              if (!sameScope(s, scope) || orgId !== shownOrgId) setScope(s);
            };
            const another = s.kind === "subcategory" && (!sameScope(s, scope) || orgId !== shownOrgId);
            if (another && headshots.staged.length > 0 && !headshots.indexing) setGuard({ then: go });
            else go();
          }}
          onNewOrg={() => setOrgDialog({ org: null })}
          onEditOrg={(org) => setOrgDialog({ org })}
          onCreateCategory={createCategory}
          onCreateSubcategory={createSubcategory}
          onUpdateSubcategory={updateSubcategory}
          onDeleteCategory={deleteCategory}
          onDeleteSubcategory={deleteSubcategory}
          onDrop={dropOn}
        />
        <CloudTeamsRail state={cloud} selection={cloudSel} onSelect={selectCloud} />
      </aside>
      {cloudImportOpen && <CloudImportDialog onClose={() => setCloudImportOpen(false)} onStaged={headshots.stageCards} />}
      <div className="flex min-w-0 flex-1 flex-col overflow-auto p-6">
        <header className="mb-4 flex items-start gap-3">
          <div className="min-w-0 flex-1">
            <h1 className="text-xl font-semibold" data-testid="screen-title">
              Vorlink People
            </h1>
            <p className="tl-muted text-sm">{"The people you'll match against. Index headshots in bulk, or add people one at a time."}</p>
          </div>
          <button
            type="button"
            className="tl-btn tl-btn-secondary"
            disabled={!shownOrg}
            title="Index headshots into the selected subcategory so Vorlink can recognize these people."
            onClick={() => (target ? void headshotPicker.open() : showToast("Pick a group on the left (or make one with + New category), then drop headshots in", "error"))}
          >
            Add from headshots…
          </button>
          <button
            type="button"
            className="tl-btn tl-btn-secondary"
            disabled={!shownOrg}
            onClick={() => (target ? setCloudImportOpen(true) : showToast("Pick a group on the left first (or make one with + New category) — imported headshots land in a specific group", "error"))}
          >
            Import from Cloud…
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={!shownOrg} onClick={() => setSubjectDialog({ subject: null })}>
            + Add person
          </button>
          <div className="relative">
            <button type="button" className="tl-btn tl-btn-secondary" disabled={!shownOrg && localOrgs.length === 0} onClick={() => setMenuOpen((o) => !o)}>
              More actions ▾
            </button>
            {menuOpen && (
              <div className="tl-menu-popup absolute right-0 z-20 mt-1 flex w-56 flex-col rounded p-1 text-sm shadow-lg" role="menu" onMouseLeave={() => setMenuOpen(false)}>
                <span className="tl-muted px-2 pt-1 text-xs uppercase">Re-indexing</span>
                <button
                  type="button"
                  role="menuitem"
                  className="tl-menu-item rounded px-2 py-1 text-left disabled:opacity-50"
                  disabled={!shownOrg || savedRun !== null}
                  onClick={() => {
                    setMenuOpen(false);
                    void indexFromSaved();
                  }}
                >
                  {savedRun === "one" ? "Indexing from saved…" : "Index from saved"}
                </button>
                <button
                  type="button"
                  role="menuitem"
                  className="tl-menu-item rounded px-2 py-1 text-left disabled:opacity-50"
                  disabled={(orgs ?? []).length === 0 || savedRun !== null}
                  onClick={() => {
                    setMenuOpen(false);
                    void indexFromSavedAll();
                  }}
                >
                  {savedRun === "all" ? "Indexing all orgs…" : "Index from saved (all orgs)"}
                </button>
                <button
                  type="button"
                  role="menuitem"
                  className="tl-menu-item rounded px-2 py-1 text-left disabled:opacity-50"
                  disabled={!shownOrg || rereading}
                  onClick={() => {
                    setMenuOpen(false);
                    void rereadJerseys();
                  }}
                >
                  {rereading ? "Re-reading jersey #s…" : "Re-read jersey #s"}
                </button>
                <span className="tl-muted px-2 pt-2 text-xs uppercase">Bulk edit</span>
                <button
                  type="button"
                  role="menuitem"
                  className="tl-menu-item rounded px-2 py-1 text-left disabled:opacity-50"
                  disabled={!shownOrg}
                  onClick={() => {
                    setMenuOpen(false);
                    openCsv();
                  }}
                >
                  Edit in CSV…
                </button>
                <span className="tl-muted px-2 pt-2 text-xs uppercase">Danger</span>
                <button
                  type="button"
                  role="menuitem"
                  className="tl-menu-item tl-danger rounded px-2 py-1 text-left disabled:opacity-50"
                  disabled={selectedOrgId === null}
                  onClick={() => {
                    setMenuOpen(false);
                    setDeleteOrgOpen(true);
                  }}
                >
                  Delete organization…
                </button>
              </div>
            )}
          </div>
          <button type="button" className="tl-icon-button text-lg" aria-label="Close" title="Close and return to Browse (Esc)" onClick={close}>
            <CloseIcon />
          </button>
        </header>

        {sentPhotos.length > 0 && !target && (
          <div className="flex items-center gap-2 rounded border border-[color:var(--tl-border)] p-2 text-sm" data-testid="sent-headshots">
            <span>{`${counted(sentPhotos.length, "photo")} from Browse will be added as headshots. Pick a group on the left to add them to.`}</span>
            <button type="button" className="tl-btn tl-btn-secondary ml-auto" onClick={() => setSentPhotos([])}>
              Don't add
            </button>
          </div>
        )}
        {orgs && localOrgs.length === 0 && cloudSel === null ? (
          <div className="rounded-lg border border-[color:var(--tl-border)] bg-[var(--tl-surface)] p-6 text-sm">
            <p className="mb-3">Create an organization to get started — a team, school, studio, or club your people belong to.</p>
            <button type="button" className="tl-btn tl-btn-primary" onClick={() => setOrgDialog({ org: null })}>
              + New organization
            </button>
          </div>
        ) : cloudSel?.kind === "preview" ? (
          <CloudTeamPreview state={cloud} selection={cloudSel} onSelect={selectCloud} headshotAddress={(url, width) => (url ? imageUrl(url, width) : null)} />
        ) : (
          shownOrg && (
            <>
              {cloudSel?.kind === "team" && <CloudTeamBanner state={cloud} subcategoryId={cloudSel.subcategoryId} />}
              {cloudSel?.kind === "offTeam" && <OffTeamBanner state={cloud} organizationId={cloudSel.organizationId} />}
              <div className="mb-3 flex flex-wrap items-end gap-3 text-sm">
                <label className="flex flex-col gap-1">
                  Filter
                  <input className="tl-input w-72" placeholder="Name, Person ID, team, #, position" value={filter} onChange={(e) => setFilter(e.target.value)} />
                </label>
                <label className="flex flex-col gap-1">
                  Sort by
                  <select className="tl-input" value={sort} onChange={(e) => setSort(readSortOrder(e.target.value))}>
                    <option value="name">First name</option>
                    <option value="last">Last name</option>
                    <option value="number">Number</option>
                    <option value="position">Position</option>
                  </select>
                </label>
                {(scope.kind === "category" || scope.kind === "subcategory") && (
                  <label className="flex flex-col gap-1">
                    Common codes
                    <select className="tl-input" value={boundSet ?? ""} onChange={(e) => void setCommonCodes(e.target.value === "" ? null : Number(e.target.value))}>
                      <option value="">None</option>
                      {codeSets.map((c) => (
                        <option key={c.id} value={c.id}>
                          {`${c.name} — ${c.row_count} codes`}
                        </option>
                      ))}
                    </select>
                  </label>
                )}
                {visible.length > 0 && !loadingPeople && (
                  <button type="button" className="tl-btn tl-btn-danger ml-auto" title="Delete every subject currently visible (after filter)" onClick={() => setDeleteVisibleOpen(true)}>
                    {`Delete ${visible.length} visible`}
                  </button>
                )}
              </div>
              {selection.ids.size > 0 && (
                <div className="mb-3 flex items-center gap-3 rounded border border-[color:var(--tl-accent)] bg-[var(--tl-surface)] px-3 py-2 text-sm" data-testid="selection-bar">
                  <span className="font-medium">{`${selection.ids.size} selected`}</span>
                  <button type="button" className="tl-btn tl-btn-secondary" title="Move the selected people to another organization, category, or team" onClick={() => setMoveOpen(true)}>
                    Move to org / team…
                  </button>
                  <span className="tl-muted">or drag onto a team in the list</span>
                  <button type="button" className="tl-btn tl-btn-danger ml-auto" onClick={deleteSelected}>
                    Delete
                  </button>
                  <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setSelection({ ids: new Set(), anchor: null })}>
                    Clear
                  </button>
                </div>
              )}
              {savedRun !== null && savedProgress && savedProgress.total > 0 && (
                <div className="mb-3 text-sm" data-testid="saved-progress">
                  <div
                    className="h-2 w-full overflow-hidden rounded bg-[var(--tl-surface-2)]"
                    role="progressbar"
                    aria-label={`Indexing progress: ${savedProgress.completed} of ${savedProgress.total}`}
                    aria-valuemin={0}
                    aria-valuemax={savedProgress.total}
                    aria-valuenow={savedProgress.completed}
                  >
                    <div className="h-full bg-[var(--tl-accent)]" style={{ width: `${(100 * savedProgress.completed) / savedProgress.total}%` }} />
                  </div>
                  <span>{`${savedRun === "all" ? "Indexing saved (all orgs) " : "Indexing saved "}${savedProgress.completed} / ${savedProgress.total}`}</span>
                  <span className="tl-muted ml-2 font-mono">{savedProgress.current_external_id}</span>
                </div>
              )}
              {target && <HeadshotArea h={headshots} target={target} onBrowse={() => void headshotPicker.open()} />}
              {loadingPeople ? (
                <p className="tl-muted text-sm">Loading…</p>
              ) : visible.length === 0 ? (
                <p className="tl-muted text-sm">{emptyText}</p>
              ) : (
                <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(180px, 1fr))" }}>
                  {visible.map((s) => (
                    <SubjectCard
                      key={s.id}
                      subject={s}
                      faces={faces.get(s.id) ?? 0}
                      selected={selection.ids.has(s.id)}
                      onImageClick={(e) => setSelection((sel) => clickSelect(sel, visibleIds, s.id, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey }))}
                      onDragStart={() => {
                        dragged.current = selection.ids.has(s.id) ? [...selection.ids] : [s.id];
                        return dragged.current.length;
                      }}
                      onSaveField={(key, text) => saveField(s, key, text)}
                      onEdit={() => setSubjectDialog({ subject: s })}
                      version={facesVersion}
                      addFaces={cardFaces}
                      pickFiles={facesPicker.pickMany}
                      onReferences={() => setReferencesFor(s)}
                    />
                  ))}
                </div>
              )}
            </>
          )
        )}
      </div>

      {orgDialog && (
        <OrgDialog
          org={orgDialog.org}
          onClose={() => setOrgDialog(null)}
          onDone={(saved, created) => {
            setOrgDialog(null);
            if (created) {
              setSelectedOrgId(saved.id);
              setShownOrgId(saved.id);
              setScope({ kind: "all" });
              setExpandedOrgs((s) => new Set([...s, saved.id]));
            }
            void loadOrgs();
          }}
        />
      )}
      {subjectDialog && (
        <SubjectDialog
          subject={subjectDialog.subject}
          organizationId={shownOrgId}
          defaults={scopeDefaults}
          onClose={() => setSubjectDialog(null)}
          onDone={() => {
            setSubjectDialog(null);
            reload();
          }}
          onFacesChanged={facesChanged}
        />
      )}
      {referencesFor && <ReferencesDialog subject={referencesFor} onClose={() => setReferencesFor(null)} onFacesChanged={facesChanged} />}
      {headshotPicker.dialog}
      {facesPicker.dialog}
      {cardFaces.dialog}
      <ModalDialog
        open={guard !== null}
        onClose={() => setGuard(null)}
        title={`${counted(headshots.staged.length, "headshot")} not indexed yet`}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setGuard(null)}>
              Keep editing
            </button>
            <button
              type="button"
              className="tl-btn tl-btn-danger"
              onClick={() => {
                headshots.clear();
                guard?.then();
                setGuard(null);
              }}
            >
              Discard
            </button>
            <button
              type="button"
              className="tl-btn tl-btn-primary"
              onClick={async () => {
                const then = guard?.then;
                setGuard(null);
                if (await headshots.index()) then?.();
              }}
            >
              Index them
            </button>
          </>
        }
      >
        <p className="text-sm">These files are staged but not indexed. Index them now, discard them, or go back and finish editing names and numbers.</p>
      </ModalDialog>
      {moveOpen && (
        <MoveDialog
          ids={[...selection.ids]}
          orgs={orgs ?? []}
          shownOrgId={shownOrgId}
          onClose={() => setMoveOpen(false)}
          onDone={() => {
            setMoveOpen(false);
            setSelection({ ids: new Set(), anchor: null });
            reload();
          }}
        />
      )}
      <ModalDialog
        open={deleteVisibleOpen}
        onClose={() => setDeleteVisibleOpen(false)}
        title="Delete subjects?"
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setDeleteVisibleOpen(false)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-danger" onClick={deleteVisible}>
              {`Delete ${visible.length}`}
            </button>
          </>
        }
      >
        <p className="mb-2 text-sm">{`About to remove ${counted(visible.length, "subject")} from ${scopeLabel(scope, shownData, filter)}.`}</p>
        <p className="text-sm">
          {
            'Their job assignments and indexed reference faces are deleted along with the subjects. Face matches already made will no longer resolve to a person — you\'ll see them as "Unknown" in Review. This can\'t be undone from inside the app.'
          }
        </p>
      </ModalDialog>
      <ModalDialog
        open={deleteOrgOpen}
        onClose={() => setDeleteOrgOpen(false)}
        title={`Delete ${selectedOrg?.name ?? "organization"}?`}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setDeleteOrgOpen(false)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-danger" onClick={deleteOrg}>
              Delete organization
            </button>
          </>
        }
      >
        <p className="text-sm">
          {"This permanently deletes this organization along with all of its people (and their indexed headshots) and jobs. Photos on disk are not touched. This can't be undone."}
        </p>
      </ModalDialog>
    </div>
  );
}

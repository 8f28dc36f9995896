// The organizations sidebar of the people screen: organizations with their
// categories and teams, the forms that add and edit them, and the drop
// targets for moving people.
import { useState } from "react";
import type { Organization } from "../organizations/api";
import type { CategoryWithCount, SubcategoryWithCount } from "./api";
import { ChevronDownIcon, ChevronRightIcon, CloseIcon, PencilIcon } from "../../frame/icons";

export type Scope =
  | { kind: "all" }
  | { kind: "uncategorized" }
  | { kind: "category"; categoryId: number }
  | { kind: "subcategory"; categoryId: number; subcategoryId: number };

export type OrgSidebarData = {
  categories: CategoryWithCount[];
  subcategories: SubcategoryWithCount[];
  uncategorized: number;
};

export type CategoryForm = { category: string; subcategory: string; team: string; base: string };
export type SubcategoryForm = { name: string; team: string; base: string };

export const DRAG_TYPE = "application/x-tarnsvale-subjects";

export type SidebarProps = {
  orgs: Organization[];
  data: Record<number, OrgSidebarData | undefined>;
  shownOrgId: number | null;
  scope: Scope;
  expandedOrgs: Set<number>;
  expandedCats: Set<number>;
  dropEnabled: boolean;
  onShowOrg: (orgId: number) => void;
  onToggleOrg: (orgId: number) => void;
  onToggleCat: (catId: number) => void;
  onScope: (orgId: number, scope: Scope) => void;
  onNewOrg: () => void;
  onEditOrg: (org: Organization) => void;
  onCreateCategory: (orgId: number, form: CategoryForm) => Promise<boolean>;
  onCreateSubcategory: (categoryId: number, form: SubcategoryForm) => Promise<boolean>;
  onUpdateSubcategory: (sub: SubcategoryWithCount, form: SubcategoryForm) => Promise<boolean>;
  onDeleteCategory: (cat: CategoryWithCount) => void;
  onDeleteSubcategory: (sub: SubcategoryWithCount) => void;
  onDrop: (orgId: number, categoryId: number, subcategoryId: number | null) => void;
};

const rowBase = "group flex w-full cursor-pointer items-center gap-1 rounded px-2 py-1 text-left text-sm";

function DropRow({
  enabled,
  onDrop,
  className,
  children,
  onClick,
  testId,
}: {
  enabled: boolean;
  onDrop: () => void;
  className: string;
  children: React.ReactNode;
  onClick: () => void;
  testId?: string;
}) {
  const [over, setOver] = useState(false);
  const accepts = (e: React.DragEvent) => enabled && e.dataTransfer.types.includes(DRAG_TYPE);
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid={testId}
      className={`${className} ${over ? "ring-2 ring-[color:var(--tl-accent)]" : ""}`}
      onClick={onClick}
      onKeyDown={(e) => {
        if (e.key === "Enter") onClick();
      }}
      onDragOver={(e) => {
        if (!accepts(e)) return;
        e.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        setOver(false);
        if (!accepts(e)) return;
        e.preventDefault();
        onDrop();
      }}
    >
      {children}
    </div>
  );
}

function SubcategoryFormView({
  initial,
  onCancel,
  onSave,
  storedTeam,
}: {
  initial: SubcategoryForm;
  onCancel: () => void;
  onSave: (f: SubcategoryForm) => void;
  storedTeam?: string | null;
}) {
  const [f, setF] = useState(initial);
  const newTeam = f.team.trim();
  const oldTeam = (storedTeam ?? "").trim();
  return (
    <div className="my-1 flex flex-col gap-1 rounded border border-[color:var(--tl-border)] p-2 text-sm" data-testid="subcategory-form">
      <input className="tl-input" placeholder="Subcategory" aria-label="Subcategory" value={f.name} onChange={(e) => setF({ ...f, name: e.target.value })} />
      <input className="tl-input" placeholder="Team / School" aria-label="Team / School" value={f.team} onChange={(e) => setF({ ...f, team: e.target.value })} />
      <input className="tl-input" placeholder="Person ID base" aria-label="Person ID base" value={f.base} onChange={(e) => setF({ ...f, base: e.target.value })} />
      {f.base.trim() !== "" && <p className="tl-muted text-xs">{`IDs become ${f.base.trim()}0001, ${f.base.trim()}0002, and so on.`}</p>}
      {storedTeam !== undefined && newTeam !== "" && newTeam !== oldTeam && (
        <p className="tl-muted text-xs">{`Save applies "${newTeam}" to everyone here whose team is empty or still "${oldTeam || "unset"}". People with their own team keep it.`}</p>
      )}
      <div className="flex justify-end gap-1">
        <button type="button" className="tl-btn tl-btn-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="tl-btn tl-btn-primary" disabled={f.name.trim() === ""} onClick={() => onSave(f)}>
          Save
        </button>
      </div>
    </div>
  );
}

function CategoryFormView({ onCancel, onSave }: { onCancel: () => void; onSave: (f: CategoryForm) => void }) {
  const [f, setF] = useState<CategoryForm>({ category: "", subcategory: "", team: "", base: "" });
  const missing = [f.category.trim() === "" ? "Category" : null, f.subcategory.trim() === "" ? "Subcategory" : null].filter((x): x is string => x !== null);
  return (
    <div className="my-1 flex flex-col gap-1 rounded border border-[color:var(--tl-border)] p-2 text-sm" data-testid="category-form">
      <input className="tl-input" placeholder="Category" aria-label="Category" value={f.category} onChange={(e) => setF({ ...f, category: e.target.value })} />
      <input className="tl-input" placeholder="Subcategory" aria-label="Subcategory" value={f.subcategory} onChange={(e) => setF({ ...f, subcategory: e.target.value })} />
      <input className="tl-input" placeholder="Team / School" aria-label="Team / School" value={f.team} onChange={(e) => setF({ ...f, team: e.target.value })} />
      <input className="tl-input" placeholder="Person ID base" aria-label="Person ID base" value={f.base} onChange={(e) => setF({ ...f, base: e.target.value })} />
      {/* Save stays off until both names are typed; say which are still missing. */}
      {missing.length > 0 && (
        <p className="tl-muted text-xs" id="category-form-needs" data-testid="category-form-needs">
          {`Fill in ${missing.join(" and ")} to save: people are filed in a category's subcategory.`}
        </p>
      )}
      <div className="flex justify-end gap-1">
        <button type="button" className="tl-btn tl-btn-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="tl-btn tl-btn-primary"
          disabled={missing.length > 0}
          aria-describedby={missing.length > 0 ? "category-form-needs" : undefined}
          onClick={() => onSave(f)}
        >
          Save
        </button>
      </div>
    </div>
  );
}

export function Sidebar(p: SidebarProps) {
  const [catFormOrg, setCatFormOrg] = useState<number | null>(null);
  const [subFormCat, setSubFormCat] = useState<number | null>(null);
  const [editSub, setEditSub] = useState<number | null>(null);
  const local = p.orgs.filter((o) => !o.cloud_client_id);
  const selected = (orgId: number, s: Scope) => {
    if (p.shownOrgId !== orgId || p.scope.kind !== s.kind) return false;
    if (s.kind === "category" && p.scope.kind === "category") return s.categoryId === p.scope.categoryId;
    if (s.kind === "subcategory" && p.scope.kind === "subcategory") return s.subcategoryId === p.scope.subcategoryId;
    return true;
  };
  const hl = (on: boolean) => (on ? "tl-rail-selected" : "hover:bg-[var(--tl-pane-raised)]");

  return (
    <nav className="flex flex-col gap-1" aria-label="Organizations">
      <div className="mb-1 flex items-center justify-between">
        <h2 className="text-sm font-semibold">Organizations</h2>
        <button type="button" className="tl-btn tl-btn-secondary text-xs" title="Create another organization" onClick={p.onNewOrg}>
          + New org
        </button>
      </div>
      {local.length === 0 && <p className="tl-muted text-sm">No organizations yet.</p>}
      {local.map((org) => {
        const d = p.data[org.id];
        const count = d ? d.categories.reduce((n, c) => n + c.subject_count, 0) + d.uncategorized : null;
        const expanded = p.expandedOrgs.has(org.id);
        return (
          <div key={org.id} data-testid={`org-${org.id}`}>
            <div className={`${rowBase} ${hl(selected(org.id, { kind: "all" }))}`} role="button" tabIndex={0} onClick={() => p.onShowOrg(org.id)} data-testid="org-row">
              <svg viewBox="0 0 16 16" className="tl-muted h-4 w-4 shrink-0" aria-hidden>
                <path d="M1.5 3.5h5l1.5 1.5h6.5v8h-13z" fill="currentColor" opacity="0.6" />
              </svg>
              <span className="min-w-0 flex-1 truncate font-medium">{org.name}</span>
              <span className="tl-muted text-xs">{count ?? ""}</span>
              <button
                type="button"
                className="tl-icon-button invisible text-xs group-hover:visible"
                title="New category in this organization"
                onClick={(e) => {
                  e.stopPropagation();
                  setCatFormOrg(org.id);
                  if (!expanded) p.onToggleOrg(org.id);
                }}
              >
                +
              </button>
              <button
                type="button"
                className="tl-icon-button invisible text-xs group-hover:visible"
                title="Organization settings: name, type and notes"
                onClick={(e) => {
                  e.stopPropagation();
                  p.onEditOrg(org);
                }}
              >
                <PencilIcon />
              </button>
              <button
                type="button"
                className="tl-icon-button text-xs"
                aria-label={expanded ? "Collapse" : "Expand"}
                onClick={(e) => {
                  e.stopPropagation();
                  p.onToggleOrg(org.id);
                }}
              >
                {expanded ? <ChevronDownIcon /> : <ChevronRightIcon />}
              </button>
            </div>
            {expanded && d && (
              <div className="ml-3 flex flex-col gap-0.5">
                {catFormOrg === org.id && (
                  <CategoryFormView
                    onCancel={() => setCatFormOrg(null)}
                    onSave={async (f) => {
                      if (await p.onCreateCategory(org.id, f)) setCatFormOrg(null);
                    }}
                  />
                )}
                {d.categories.map((cat) => {
                  const subs = d.subcategories.filter((s) => s.category_id === cat.id);
                  const catOpen = p.expandedCats.has(cat.id);
                  return (
                    <div key={cat.id}>
                      <DropRow
                        enabled={p.dropEnabled}
                        testId="category-row"
                        className={`${rowBase} ${hl(selected(org.id, { kind: "category", categoryId: cat.id }))}`}
                        onClick={() => {
                          p.onScope(org.id, { kind: "category", categoryId: cat.id });
                          if (subs.length > 0 && !catOpen) p.onToggleCat(cat.id);
                        }}
                        onDrop={() => p.onDrop(org.id, cat.id, null)}
                      >
                        <span className="min-w-0 flex-1 truncate">{cat.name}</span>
                        <span className="tl-muted text-xs">{cat.subject_count}</span>
                        <button
                          type="button"
                          className="tl-icon-button invisible text-xs group-hover:visible"
                          title="Add subcategory"
                          onClick={(e) => {
                            e.stopPropagation();
                            setSubFormCat(cat.id);
                            if (!catOpen) p.onToggleCat(cat.id);
                          }}
                        >
                          +
                        </button>
                        <button
                          type="button"
                          className="tl-icon-button invisible text-xs group-hover:visible"
                          title="Delete"
                          onClick={(e) => {
                            e.stopPropagation();
                            p.onDeleteCategory(cat);
                          }}
                        >
                          <CloseIcon />
                        </button>
                        {subs.length > 0 && (
                          <button
                            type="button"
                            className="tl-icon-button text-xs"
                            aria-label={catOpen ? "Collapse" : "Expand"}
                            onClick={(e) => {
                              e.stopPropagation();
                              p.onToggleCat(cat.id);
                            }}
                          >
                            {catOpen ? <ChevronDownIcon /> : <ChevronRightIcon />}
                          </button>
                        )}
                      </DropRow>
                      {catOpen && (
                        <div className="ml-3 flex flex-col gap-0.5">
                          {subFormCat === cat.id && (
                            <SubcategoryFormView
                              initial={{ name: "", team: "", base: "" }}
                              onCancel={() => setSubFormCat(null)}
                              onSave={async (f) => {
                                if (await p.onCreateSubcategory(cat.id, f)) setSubFormCat(null);
                              }}
                            />
                          )}
                          {subs.map((sub) =>
                            editSub === sub.id ? (
                              <SubcategoryFormView
                                key={sub.id}
                                initial={{ name: sub.name, team: sub.team_name ?? "", base: sub.reference_base ?? "" }}
                                storedTeam={sub.team_name}
                                onCancel={() => setEditSub(null)}
                                onSave={async (f) => {
                                  if (await p.onUpdateSubcategory(sub, f)) setEditSub(null);
                                }}
                              />
                            ) : (
                              <DropRow
                                key={sub.id}
                                enabled={p.dropEnabled}
                                testId="subcategory-row"
                                className={`${rowBase} ${hl(selected(org.id, { kind: "subcategory", categoryId: cat.id, subcategoryId: sub.id }))}`}
                                onClick={() => p.onScope(org.id, { kind: "subcategory", categoryId: cat.id, subcategoryId: sub.id })}
                                onDrop={() => p.onDrop(org.id, cat.id, sub.id)}
                              >
                                <span className="min-w-0 flex-1 truncate">{sub.display_name || sub.name}</span>
                                <span className="tl-muted text-xs">{sub.subject_count}</span>
                                <button
                                  type="button"
                                  className="tl-icon-button invisible text-xs group-hover:visible"
                                  title="Edit name, team and Person ID base"
                                  onClick={(e) => {
                                    e.stopPropagation();
                                    setEditSub(sub.id);
                                  }}
                                >
                                  <PencilIcon />
                                </button>
                                <button
                                  type="button"
                                  className="tl-icon-button invisible text-xs group-hover:visible"
                                  title="Delete"
                                  onClick={(e) => {
                                    e.stopPropagation();
                                    p.onDeleteSubcategory(sub);
                                  }}
                                >
                                  <CloseIcon />
                                </button>
                              </DropRow>
                            ),
                          )}
                        </div>
                      )}
                    </div>
                  );
                })}
                {d.uncategorized > 0 && (
                  <div
                    role="button"
                    tabIndex={0}
                    className={`${rowBase} tl-muted ${hl(selected(org.id, { kind: "uncategorized" }))}`}
                    onClick={() => p.onScope(org.id, { kind: "uncategorized" })}
                  >
                    <span className="flex-1">Uncategorized</span>
                    <span className="text-xs">{d.uncategorized}</span>
                  </div>
                )}
                {catFormOrg !== org.id && (
                  <button type="button" className="tl-link self-start px-2 text-xs" onClick={() => setCatFormOrg(org.id)}>
                    + New category
                  </button>
                )}
              </div>
            )}
          </div>
        );
      })}
    </nav>
  );
}

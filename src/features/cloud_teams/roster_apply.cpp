/*
 * Carries out one team's roster plan against the local database. For each planned person the
 * picture is analysed first, then the rows are written in one transaction, and the counts, skip
 * map and follow-up picture work come after the commit. People leaving the team are handled next,
 * and a last write to cloud_teams records the check. A person's failure is counted and noted in
 * the shared TeamResult and the loop goes on, so only that last write can make the whole apply
 * return an error.
 */
#include "features/cloud_teams/roster_apply.h"

#include <fmt/format.h>

#include "base/logging.h"

namespace tvl::features::cloud_teams {
namespace {

constexpr std::string_view kInsertReferenceSql =
    "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, quality_score, model_version) VALUES "
    "(?1, ?2, ?3, ?4, ?5)";

struct EmbeddedPicture {
  HeadshotReference reference;
  std::string path;
  std::string sha256;
};

// none: failed (counted); a picture without reference: no usable face.
struct EmbedOutcome {
  bool failed = false;
  std::optional<EmbeddedPicture> picture;
};

// Counts and notes its own failures (no download entry, a failed download, a failed analysis), so
// callers must not count them again. A picture without a usable face comes back as not failed and
// empty, and the caller does the counting, because the two callers treat it differently.
EmbedOutcome embed_team_headshot(const Downloads& downloads, HeadshotEmbedder& embedder, const std::string& person_id,
                                 TeamResult& result) {
  const auto found = downloads.find(person_id);
  if (found == downloads.end()) {
    ++result.failed;
    result.note(person_id + ": headshot not downloaded");
    return {true, std::nullopt};
  }
  const DownloadedPicture& d = found->second;
  if (d.error) {
    ++result.failed;
    result.note(person_id + ": " + *d.error);
    return {true, std::nullopt};
  }
  auto embedded = embedder.embed_headshot(d.path);
  if (!embedded) {
    ++result.failed;
    result.note(person_id + ": " + embedded.error().full());
    return {true, std::nullopt};
  }
  if (!embedded->has_value()) return {false, std::nullopt};
  return {false, EmbeddedPicture{std::move(**embedded), d.path, d.sha256}};
}

// Returns the new row's id, which the caller stores as cloud_people.embedding_id so that a later
// picture can replace exactly this reference.
Result<std::int64_t> insert_reference(db::Connection& c, std::int64_t subject_id, const EmbeddedPicture& pic,
                                      const std::string& model_id) {
  TRY(c.execute(kInsertReferenceSql, {subject_id, pic.reference.embedding, pic.path, pic.reference.score, model_id}));
  return c.last_insert_rowid();
}

// Runs `body` in one deferred transaction under the writer lock.
template <typename T, typename F>
Result<T> in_transaction(db::DbPool& pool, F&& body) {
  // The commit is reached only when the body succeeded; an error in it returns early through TRY
  // with the transaction uncommitted. The body must use the connection it is given, as the writer
  // lock is already held here.
  return pool.write([&](db::Connection& c) -> Result<T> {
    auto tx = TRY(c.begin(db::TxMode::Deferred));
    T value = TRY(body(c));
    TRY(tx.commit());
    return value;
  });
}

// State of a single apply: the references must outlive run(), and the skip map and result build up
// from person to person.
struct Applier {
  db::DbPool& pool;
  const ApplyInput& in;
  HeadshotEmbedder& embedder;
  const FinishPicture& finish_picture;
  const ApplyProgress& progress;
  std::string model_id;
  // Person id to the headshot URL that gave no usable face. It starts from the link's stored map
  // and is written back to skip_json at the end.
  SkipMap skip;
  TeamResult result;
  std::uint64_t total = 0;
  std::uint64_t step = 0;

  void report(std::uint64_t done) {
    if (total > 0 && progress) progress(done, total);
  }
  // Reports the steps finished before the current one: with a total of 3, the first person reports
  // 0 and the third 2. The test for 0 matters because step is unsigned and stays 0 while the
  // leading people carry no change.
  void report_step() { report(step > 0 ? step - 1 : 0); }

  // Creates the subject only when a reference face exists: a failed or faceless picture returns
  // before any row is written.
  void new_person(const PlannedPerson& planned) {
    const CleanPerson& p = planned.person;
    auto outcome = embed_team_headshot(in.downloads, embedder, p.person_id, result);
    if (outcome.failed) return;
    if (!outcome.picture) {
      ++result.no_face;
      // Remembers which URL had no face, so the entry can be told apart from a later, different
      // picture.
      skip[p.person_id] = p.headshot_url.value_or("");
      return;
    }
    const EmbeddedPicture& pic = *outcome.picture;
    auto subject = in_transaction<std::int64_t>(pool, [&](db::Connection& c) -> Result<std::int64_t> {
      const auto team_name = TRY(subcategory_team_name(c, in.link.subcategory_id));
      // A subject of this organization that already has the person's id is taken over and updated
      // instead of inserted twice. Should several match, the lowest id wins.
      auto row =
          TRY(c.query_row("SELECT id FROM subjects WHERE organization_id = ?1 AND external_id = ?2 ORDER BY id LIMIT 1",
                          {in.link.organization_id, p.person_id}));
      std::int64_t id = 0;
      if (!row) {
        TRY(
            c.execute("INSERT INTO subjects (external_id, display_name, organization_id, category_id, subcategory_id, "
                      "team_or_group, jersey_number, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                      {p.person_id, p.name, in.link.organization_id, in.link.category_id, in.link.subcategory_id,
                       team_name, p.jersey, p.position}));
        id = c.last_insert_rowid();
      } else {
        id = row->int_at(0).value_or(0);
        TRY(
            c.execute("UPDATE subjects SET display_name = ?1, jersey_number = ?2, position = ?3, category_id = ?4, "
                      "subcategory_id = ?5, team_or_group = ?6, updated_at = CURRENT_TIMESTAMP WHERE id = ?7",
                      {p.name, p.jersey, p.position, in.link.category_id, in.link.subcategory_id, team_name, id}));
      }
      // Inserted before the cloud_people row, which needs the id of this reference.
      const std::int64_t reference = TRY(insert_reference(c, id, pic, model_id));
      TRY(c.execute(
          "INSERT OR REPLACE INTO cloud_people (subject_id, organization_id, cloud_person_id, cloud_name, "
          "cloud_jersey, cloud_position, cloud_headshot_url, headshot_sha256, embedding_id, left_team_at, synced_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL, CURRENT_TIMESTAMP)",
          {id, in.link.organization_id, p.person_id, p.name, p.jersey, p.position, p.headshot_url, pic.sha256,
           reference}));
      return id;
    });
    if (!subject) {
      ++result.failed;
      result.note(p.name + ": " + subject.error().full());
      return;
    }
    // Counted only now that the transaction has committed. The skip entry goes too, since the
    // person has a usable picture.
    ++result.added;
    skip.erase(p.person_id);
    // Runs outside the transaction, as picture work is slow and must not hold the writer lock. The
    // number is asked for only when the roster gave none.
    const auto jersey = finish_picture ? finish_picture(*subject, pic.path, !p.jersey) : std::nullopt;
    // The lock was free while the picture was read, so the WHERE clause leaves alone any number
    // stored in the meantime.
    if (jersey) {
      // Written again by the next apply; a failure here is logged.
      logging::warn_if_failed(kLogTarget, pool.write([&](db::Connection& c) {
        return c.execute(
            "UPDATE subjects SET jersey_number = ?1 WHERE id = ?2 AND (jersey_number IS NULL OR "
            "jersey_number = '')",
            {*jersey, *subject});
      }),
                              "storing the jersey number of subject " + std::to_string(*subject));
    }
  }

  // Facts found inside the transaction and handed out with its result, so that the counters move
  // only after a commit.
  struct ExistingChange {
    bool was_left = false;
    bool changed = false;
  };

  // Writes just the parts the plan marks as changed. Trouble with a new picture does not end the
  // method: name, jersey, position and team are still applied, and the old reference stays.
  void existing_person(const PlannedPerson& planned) {
    const CleanPerson& p = planned.person;
    const std::int64_t id = planned.subject_id;
    std::optional<EmbeddedPicture> picture;
    if (planned.picture_changed) {
      auto outcome = embed_team_headshot(in.downloads, embedder, p.person_id, result);
      if (!outcome.failed && !outcome.picture) {
        ++result.no_face;
        result.note(p.name + ": the new headshot has no usable face, kept the old one");
        skip[p.person_id] = p.headshot_url.value_or("");
      }
      picture = std::move(outcome.picture);
    }
    std::optional<std::string> digest;
    // A new picture brings its own digest, so a digest from the input is used only when no picture
    // is being stored.
    if (!picture) {
      if (auto d = in.digests_to_record.find(id); d != in.digests_to_record.end()) digest = d->second;
    }
    auto applied = in_transaction<ExistingChange>(pool, [&](db::Connection& c) -> Result<ExistingChange> {
      ExistingChange ch;
      // Must be read before the update further down clears left_team_at, or a returning person
      // would not be recognised.
      auto left = TRY(c.query_row("SELECT left_team_at IS NOT NULL FROM cloud_people WHERE subject_id = ?1", {id}));
      ch.was_left = left && left->int_at(0).value_or(0) != 0;
      if (planned.move_into_team) {
        const auto team_name = TRY(subcategory_team_name(c, in.link.subcategory_id));
        TRY(
            c.execute("UPDATE subjects SET category_id = ?1, subcategory_id = ?2, team_or_group = ?3, updated_at = "
                      "CURRENT_TIMESTAMP WHERE id = ?4",
                      {in.link.category_id, in.link.subcategory_id, team_name, id}));
      }
      // Name, jersey and position are each written twice: to the subject, and to the cloud_people
      // copy of what the cloud last said. Both writes share the transaction, so the two cannot
      // drift apart on a failure.
      if (planned.new_name) {
        TRY(c.execute("UPDATE subjects SET display_name = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                      {p.name, id}));
        TRY(c.execute("UPDATE cloud_people SET cloud_name = ?1 WHERE subject_id = ?2", {p.name, id}));
        ch.changed = true;
      }
      if (planned.jersey.changed) {
        TRY(c.execute("UPDATE subjects SET jersey_number = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                      {planned.jersey.value, id}));
        TRY(c.execute("UPDATE cloud_people SET cloud_jersey = ?1 WHERE subject_id = ?2", {planned.jersey.value, id}));
        ch.changed = true;
      }
      if (planned.position.changed) {
        TRY(c.execute("UPDATE subjects SET position = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                      {planned.position.value, id}));
        TRY(c.execute("UPDATE cloud_people SET cloud_position = ?1 WHERE subject_id = ?2",
                      {planned.position.value, id}));
        ch.changed = true;
      }
      if (picture) {
        const std::int64_t reference = TRY(insert_reference(c, id, *picture, model_id));
        // The old id has to be fetched before the update below overwrites it. Only that one
        // reference is deleted, and only if it belongs to this subject; the subject's other
        // references stay.
        auto old = TRY(c.query_row("SELECT embedding_id FROM cloud_people WHERE subject_id = ?1", {id}));
        if (auto old_id = old ? old->int_at(0) : std::nullopt) {
          TRY(c.execute("DELETE FROM face_embeddings WHERE id = ?1 AND subject_id = ?2", {*old_id, id}));
        }
        TRY(
            c.execute("UPDATE cloud_people SET cloud_headshot_url = ?1, headshot_sha256 = ?2, embedding_id = ?3 WHERE "
                      "subject_id = ?4",
                      {p.headshot_url, picture->sha256, reference, id}));
      } else if (digest) {
        TRY(c.execute("UPDATE cloud_people SET headshot_sha256 = ?1 WHERE subject_id = ?2", {*digest, id}));
      }
      // Any of these shows the person to be on the team, so a leave mark is cleared. When none
      // applies, synced_at keeps its old time.
      if (ch.was_left || planned.move_into_team || ch.changed) {
        TRY(c.execute(
            "UPDATE cloud_people SET left_team_at = NULL, synced_at = CURRENT_TIMESTAMP WHERE subject_id = ?1", {id}));
      }
      return ch;
    });
    if (!applied) {
      ++result.failed;
      result.note(p.name + ": " + applied.error().full());
      return;
    }
    // Each person counts once here, with rejoining first: someone who returns under a new name
    // adds 1 to rejoined and 0 to updated. A new picture is counted separately below.
    if (applied->was_left) {
      ++result.rejoined;
    } else if (applied->changed || picture || planned.move_into_team) {
      ++result.updated;
    }
    if (picture) {
      ++result.new_pictures;
      skip.erase(p.person_id);
      if (finish_picture) (void)finish_picture(id, picture->path, false);
    }
  }

  // Takes the subject off the team without deleting the subject or its references. The update
  // matches only while the subject is still in this subcategory; one already moved elsewhere
  // matches 0 rows, gets no leave mark and is counted neither as left nor as failed.
  void leaving_subject(std::int64_t id) {
    auto moved = in_transaction<bool>(pool, [&](db::Connection& c) -> Result<bool> {
      const auto n = TRY(c.execute(
          "UPDATE subjects SET category_id = NULL, subcategory_id = NULL, updated_at = CURRENT_TIMESTAMP WHERE id = "
          "?1 AND subcategory_id = ?2",
          {id, in.link.subcategory_id}));
      if (n > 0) {
        TRY(
            c.execute("UPDATE cloud_people SET left_team_at = CURRENT_TIMESTAMP, synced_at = CURRENT_TIMESTAMP WHERE "
                      "subject_id = ?1",
                      {id}));
      }
      return n > 0;
    });
    if (!moved) {
      ++result.failed;
      result.note(fmt::format("subject {}: {}", id, moved.error().full()));
    } else if (*moved) {
      ++result.left;
    }
  }

  Result<TeamResult> run() {
    const TeamRosterPlan& plan = in.plan;
    skip = in.link.skip;
    model_id = embedder.embedder_model_id();
    result.subcategory_id = in.link.subcategory_id;
    result.team = in.label;
    // The plan's own counts are the starting point, and no_face grows further as pictures are
    // analysed.
    result.no_picture = plan.no_picture;
    result.no_face = plan.no_face;
    result.leaves_held = plan.leaves_held;
    // The condition must stay the same as the one that advances step in the loop below, so that
    // step ends equal to total. With 2 new people, 1 changed, 5 unchanged and 1 leaving, both
    // reach 4.
    for (const auto& p : plan.people) {
      if (p.action == PlanAction::New || p.carries_change()) ++total;
    }
    total += plan.leaving.size();
    report(0);

    for (const auto& p : plan.people) {
      if (p.action == PlanAction::New || p.carries_change()) ++step;
      report_step();
      if (p.action == PlanAction::New) {
        new_person(p);
      } else {
        existing_person(p);
      }
    }
    for (std::int64_t id : plan.leaving) {
      ++step;
      report_step();
      leaving_subject(id);
    }

    // Drops entries of people the plan does not list as present, and only when the plan allows it.
    if (plan.prune_skip_map) std::erase_if(skip, [&](const auto& e) { return !plan.present.contains(e.first); });
    report(total);
    // Failures and faceless pictures do not count as a change, so a check with nothing else leaves
    // changed_at as it was.
    const bool changed = result.added + result.updated + result.new_pictures + result.left + result.rejoined > 0;
    // Without held leaves the note is null, which clears an earlier last_error.
    const std::optional<std::string> note =
        plan.leaves_held ? std::optional<std::string>(std::string(kLeavesHeldNote)) : std::nullopt;
    TRY(pool.write([&](db::Connection& c) {
      return c.execute(
          "UPDATE cloud_teams SET checked_at = CURRENT_TIMESTAMP, last_error = ?1, skip_json = ?2, changed_at = CASE "
          "WHEN ?3 THEN CURRENT_TIMESTAMP ELSE changed_at END, pictures_checked_at = CASE WHEN ?4 THEN "
          "CURRENT_TIMESTAMP ELSE pictures_checked_at END WHERE subcategory_id = ?5",
          {note, write_skip_map(skip), changed, in.stamp_pictures, in.link.subcategory_id});
    }));
    return result;
  }
};

}  // namespace

Result<TeamResult> apply_team_sync(db::DbPool& pool, const ApplyInput& input, HeadshotEmbedder& embedder,
                                   const FinishPicture& finish_picture, const ApplyProgress& progress) {
  // The three empty values are model_id, skip and result, which run() fills; the order must follow
  // the member order of Applier.
  Applier applier{pool, input, embedder, finish_picture, progress, {}, {}, {}};
  return applier.run();
}

}  // namespace tvl::features::cloud_teams

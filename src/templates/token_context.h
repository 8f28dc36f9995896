// The values of every catalog token for one photo and its people, and the
// composition of a field's template from them: per-person contexts laid over
// the photo's, several people merged into one text ("Ann, Ben, and Cy") for
// single-valued fields, one de-duplicated entry list for list fields. Pure;
// safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "templates/resolver.h"

namespace tvl::templates {

// One person as the stamp knows them (a subject with its job assignment).
struct PersonFacts {
  std::string person_id, display_name;
  std::string jersey, grade, team, notes, position, reference, category;
  std::string event_id, secondary_code;
  bool is_staff = false;
  // A roster row's columns B to F, when the person comes from one.
  std::array<std::string, 5> columns;
};

enum class LongStyle { Long1, Long2, Long3, Long4 };

// The facts of the photo and its job.
struct PhotoFacts {
  std::string file_path;
  std::string job_id, job_name, organization;
  std::string shoot_date;     // "YYYY-MM-DD", or empty
  std::string capture_time;   // "YYYY:MM:DD HH:MM:SS" as the camera wrote it, or empty
  std::string modified_date;  // "YYYY-MM-DD", local, or empty
  std::string today;          // "YYYY-MM-DD", local
  std::string camera_serial;
  // The photo's current values, keyed by token name (iptc_title, ...).
  TokenValues current;
  // Columns B to F of the camera-serial set row that matches the photo.
  std::array<std::string, 5> brantle;
  // The codes tagged on the photo, each its columns B to F, in tag order.
  std::vector<std::array<std::string, 5>> codes;
};

// Every catalog token with the photo's values; person tokens empty.
TokenValues photo_context(const PhotoFacts& photo);
// The photo context overlaid with one person (long forms, name parts and
// aliases filled in).
TokenValues person_context(const TokenValues& photo, const PersonFacts& person, LongStyle style);
// The people's long forms (else names) and the codes' phrases, in tag order:
// two people in a row joined by "; ", anything else by a single space.
std::string sequence_of(std::span<const TokenValues> people_in_tag_order, const PhotoFacts& photo);

// A single-valued field: the people merged into one context (each token's
// distinct values joined "A", "A and B", "A, B, and C"), the template
// rendered once and its white space tidied. Empty when nothing resolved.
std::string compose_single(std::string_view template_text, std::span<const TokenValues> contexts);
// A list field: the template rendered per person and split at commas; the
// trimmed entries in order, each once (compared without regard to case).
std::vector<std::string> compose_list(std::string_view template_text, std::span<const TokenValues> contexts);

// "2026-09-14" gives "09/14/2026"; a text of another shape stays as it is.
std::string us_date(std::string_view stored);

}  // namespace tvl::templates

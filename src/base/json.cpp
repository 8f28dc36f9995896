#include "base/json.h"

#include <charconv>
#include <cmath>
#include <set>
#include <limits>

#include <fmt/format.h>

namespace tvl {
namespace {

// Carries a duplicate key out of the parser callback.
struct DuplicateKey {
  std::string key;
};

std::string shortest(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  std::vector<std::set<std::string>> keys;
  try {
    Json j = Json::parse(
        text.begin(), text.end(),
        [&keys](int /*depth*/, Json::parse_event_t ev, Json& parsed) {
          switch (ev) {
            case Json::parse_event_t::object_start: keys.emplace_back(); break;
            case Json::parse_event_t::object_end: keys.pop_back(); break;
            case Json::parse_event_t::key: {
              auto k = parsed.get<std::string>();
              if (!keys.back().insert(k).second) throw DuplicateKey{k};
              break;
            }
            default: break;
          }
          return true;
        });
    return j;
  } catch (const DuplicateKey& d) {
    return Error(fmt::format("duplicate field `{}`", d.key));
  } catch (const Json::parse_error& e) {
    // nlohmann reports a byte offset; count lines and columns from it.
    std::size_t line = 1, col = 1;
    std::size_t upto = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
    for (std::size_t i = 0; i < upto; ++i) {
      if (text[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    std::string what = e.what();
    auto pos = what.find("syntax error");
    std::string detail = pos == std::string::npos ? what : what.substr(pos);
    return Error(fmt::format("{} at line {} column {}", detail, line, col));
  }
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", shortest(v.get<double>()));
    case Json::value_t::string: return fmt::format("string {}", Json(v.get<std::string>()).dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const Json& found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe_json(found), expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe_json(found), expected));
}

Result<bool> FromJson<bool>::read(const Json& j) {
  if (!j.is_boolean()) return invalid_type(j, "a boolean");
  return j.get<bool>();
}

Result<std::string> FromJson<std::string>::read(const Json& j) {
  if (!j.is_string()) return invalid_type(j, "a string");
  return j.get<std::string>();
}

Result<double> FromJson<double>::read(const Json& j) {
  if (!j.is_number()) return invalid_type(j, "f64");
  return j.get<double>();
}

Result<float> FromJson<float>::read(const Json& j) {
  if (!j.is_number()) return invalid_type(j, "f32");
  return static_cast<float>(j.get<double>());
}

Result<std::int64_t> read_i64(const Json& j, std::string_view type_name, std::int64_t lo, std::int64_t hi) {
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    auto v = j.get<std::int64_t>();
    if (v < lo || v > hi) return invalid_value(j, type_name);
    return v;
  }
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(hi)) return invalid_value(j, type_name);
    return static_cast<std::int64_t>(v);
  }
  return invalid_type(j, type_name);
}

Result<std::uint64_t> read_u64(const Json& j, std::string_view type_name, std::uint64_t hi) {
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > hi) return invalid_value(j, type_name);
    return v;
  }
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if (v < 0) return invalid_value(j, type_name);
    if (static_cast<std::uint64_t>(v) > hi) return invalid_value(j, type_name);
    return static_cast<std::uint64_t>(v);
  }
  return invalid_type(j, type_name);
}

RecordReader::RecordReader(const Json& j, std::string_view record_name, std::vector<std::string_view> fields)
    : j_(j), record_name_(record_name), fields_(std::move(fields)) {}

Status RecordReader::check() const {
  if (j_.is_object()) return {};
  if (j_.is_array()) {
    if (j_.size() > fields_.size()) {
      return Error(fmt::format("invalid length {}, expected struct {} with {} elements", j_.size(), record_name_,
                               fields_.size()));
    }
    return {};
  }
  return invalid_type(j_, fmt::format("struct {}", record_name_));
}

const Json* RecordReader::find(std::string_view field) const {
  if (j_.is_object()) {
    auto it = j_.find(std::string(field));
    return it == j_.end() ? nullptr : &*it;
  }
  if (j_.is_array()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i] == field) return i < j_.size() ? &j_[i] : nullptr;
    }
  }
  return nullptr;
}

Error RecordReader::missing_field(std::string_view field) { return Error(fmt::format("missing field `{}`", field)); }

}  // namespace tvl

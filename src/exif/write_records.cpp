/*
 * Turns the records of a metadata write into JSON and reads them back. Writing builds an object
 * key by key, and a request nests the form of each field. Reading names the accepted keys to a
 * RecordReader and runs its check before taking values, so a key renamed on one side must be
 * renamed on the other.
 */
#include "exif/write_records.h"

namespace tvl::exif {

Json to_json(const WriteField& field) {
  Json j = Json::object();
  j["tag"] = field.tag;
  j["value"] = field.value;
  j["list"] = field.list;
  return j;
}

Json to_json(const PerFileApply& request) {
  // Starts as an explicit array, so a request without fields still carries a list.
  Json fields = Json::array();
  for (const auto& f : request.fields) fields.push_back(to_json(f));
  Json j = Json::object();
  j["file_path"] = request.file_path;
  j["fields"] = std::move(fields);
  return j;
}

Json to_json(const WriteOutcome& outcome) {
  Json j = Json::object();
  j["file_path"] = outcome.file_path;
  j["ok"] = outcome.ok;
  // Both arms are made Json, since a bare string and nullptr would not give a JSON null.
  j["error"] = outcome.error ? Json(*outcome.error) : Json(nullptr);
  return j;
}

}  // namespace tvl::exif

namespace tvl {

Result<tvl_core::WriteField> FromJson<tvl_core::WriteField>::read(const Json& j) {
  RecordReader r(j, "WriteField", {"tag", "value", "list"});
  TRY(r.check());
  tvl_core::WriteField f;
  f.tag = TRY(r.req<std::string>("tag"));
  f.value = TRY(r.req<std::string>("value"));
  f.list = TRY(r.req<bool>("list"));
  return f;
}

Result<exif::PerFileApply> FromJson<exif::PerFileApply>::read(const Json& j) {
  RecordReader r(j, "PerFileApply", {"file_path", "fields"});
  TRY(r.check());
  exif::PerFileApply a;
  a.file_path = TRY(r.req<std::string>("file_path"));
  a.fields = TRY(r.req<std::vector<tvl_core::WriteField>>("fields"));
  return a;
}

Result<exif::WriteOutcome> FromJson<exif::WriteOutcome>::read(const Json& j) {
  RecordReader r(j, "WriteOutcome", {"file_path", "ok", "error"});
  TRY(r.check());
  exif::WriteOutcome o;
  o.file_path = TRY(r.req<std::string>("file_path"));
  o.ok = TRY(r.req<bool>("ok"));
  // Optional, unlike the other two, because to_json writes null for an outcome without an error.
  o.error = TRY(r.opt<std::string>("error"));
  return o;
}

}  // namespace tvl

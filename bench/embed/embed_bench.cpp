// Embed of a job's photos, stamped one ExifTool run per photo and then eight
// photos per run as the embed job does, on a real database and generated 12 MP JPEGs with two people each,
// beside the peer: one ExifTool process writing the very same fields into
// copies of the photos from an argfile (-@, one -execute per photo). Then
// where the rest goes: the stamp's ExifTool command run alone once per photo,
// and ExifTool starting and writing nothing once per photo.
//   bench_embed <work-dir> [photos]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/pool.h"
#include "exif/exiftool.h"
#include "features/metadata/stamp.h"
#include "platform/child_spawn.h"

namespace fs = std::filesystem;
namespace stamp = tvl::commands::stamp;

namespace {

bool write_photo(const fs::path& jpeg) {
  const fs::path ppm = jpeg.string() + ".ppm";
  constexpr unsigned kW = 4240, kH = 2832;
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << kW << " " << kH << "\n255\n";
    std::vector<char> row(std::size_t{kW} * 3);
    for (unsigned y = 0; y < kH; ++y) {
      for (unsigned x = 0; x < kW; ++x)
        row[std::size_t{x} * 3] = row[x * 3 + 1] = row[x * 3 + 2] = static_cast<char>((x / 40 + y / 30) % 200);
      out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
  }
  const std::string cmd = "/usr/bin/cjpeg -quality 90 '" + ppm.string() + "' > '" + jpeg.string() + "'";
  const bool ok = std::system(cmd.c_str()) == 0;
  fs::remove(ppm);
  return ok;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_embed <work-dir> [photos]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int photos = argc > 2 ? std::atoi(argv[2]) : 23;
  auto exiftool = tvl::exif::exiftool::resolve_exiftool_path();
  auto pool = tvl::db::open_pool(work / "bench.db");
  if (!exiftool || !pool) {
    std::fprintf(stderr, "setup: %s\n", !exiftool ? exiftool.error().full().c_str() : pool.error().full().c_str());
    return 1;
  }
  fs::create_directories(work / "embed");
  fs::create_directories(work / "peer");
  const fs::path first = work / "first.jpg";
  if (!write_photo(first)) return 1;
  std::vector<std::int64_t> ids;
  auto made = (*pool)->write([&](tvl::db::Connection& c) -> tvl::Status {
    TRY(c.execute("INSERT INTO organizations (id, name) VALUES (1, 'Riverside FC')"));
    TRY(
        c.execute("INSERT INTO jobs (id, external_id, name, organization_id, shoot_date) VALUES (1, 'RF-1', "
                  "'Riverside Match', 1, '2026-06-14')"));
    for (int i = 0; i < photos; ++i) {
      const std::string name = "IMG_" + std::to_string(1000 + i) + ".jpg";
      fs::copy_file(first, work / "embed" / name, fs::copy_options::overwrite_existing);
      fs::copy_file(first, work / "peer" / name, fs::copy_options::overwrite_existing);
      TRY(c.execute("INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)", {(work / "embed" / name).string()}));
      const std::int64_t photo = c.last_insert_rowid();
      ids.push_back(photo);
      for (int k = 0; k < 2; ++k) {
        const std::string who = "Player " + std::to_string(i * 2 + k);
        TRY(
            c.execute("INSERT INTO subjects (organization_id, external_id, display_name, jersey_number, "
                      "team_or_group, is_staff) VALUES (1, ?1, ?2, ?3, 'Riverside Rams', 0)",
                      {"RF" + std::to_string(i * 2 + k), who, std::to_string(k + 4)}));
        TRY(c.execute("INSERT INTO photo_subjects (photo_id, subject_id) VALUES (?1, ?2)",
                      {photo, c.last_insert_rowid()}));
      }
    }
    return {};
  });
  if (!made) {
    std::fprintf(stderr, "db: %s\n", made.error().full().c_str());
    return 1;
  }

  // The embed: one stamp per photo, as the embed job runs them.
  std::vector<std::vector<stamp::StampField>> written;
  auto t0 = std::chrono::steady_clock::now();
  for (const auto id : ids) {
    auto r = stamp::stamp_job_photo(**pool, *exiftool, id);
    if (!r) {
      std::fprintf(stderr, "stamp: %s\n", r.error().full().c_str());
      return 1;
    }
    std::vector<stamp::StampField> fields;
    for (const auto& [target, value] : r->stamped) fields.push_back({*tvl::templates::target_from_name(target), value});
    written.push_back(std::move(fields));
  }
  const double embed_s = since(t0);

  // The embed job's way: eight photos per ExifTool run.
  t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < ids.size(); i += 8) {
    const std::vector<std::int64_t> run(ids.begin() + static_cast<std::ptrdiff_t>(i),
                                        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + 8)));
    for (const auto& r : stamp::stamp_job_photos(**pool, *exiftool, run)) {
      if (!r) {
        std::fprintf(stderr, "stamp_job_photos: %s\n", r.error().full().c_str());
        return 1;
      }
    }
  }
  const double job_s = since(t0);

  // The peer: the same fields, one ExifTool process, one argfile.
  // ExifTool takes -config only first on its command line, never in an argfile.
  const fs::path args = work / "peer.args";
  tvl::platform::ChildCommand peer_cmd{*exiftool, {}};
  {
    std::ofstream out(args);
    for (int i = 0; i < photos; ++i) {
      const std::string path = (work / "peer" / ("IMG_" + std::to_string(1000 + i) + ".jpg")).string();
      const auto cmd = stamp::stamp_write_command(*exiftool, written[static_cast<std::size_t>(i)],
                                                  tvl::imaging::FileKind::Raster, path, false);
      for (std::size_t k = 0; k < cmd.args.size(); ++k) {
        if (cmd.args[k] == "-config" && k + 1 < cmd.args.size()) {
          if (i == 0) peer_cmd.args = {"-config", cmd.args[k + 1]};
          ++k;
          continue;
        }
        // "--" would end the options of every later -execute as well; the paths start with "/".
        if (cmd.args[k] != "--") out << cmd.args[k] << "\n";
      }
      out << "-execute\n";
    }
  }
  peer_cmd.args.push_back("-@");
  peer_cmd.args.push_back(args.string());
  t0 = std::chrono::steady_clock::now();
  auto peer = tvl::platform::run_child(peer_cmd);
  const double peer_s = since(t0);
  if (!peer || peer->exit_code != 0) {
    std::fprintf(stderr, "peer failed: %s\n", peer ? peer->err.c_str() : peer.error().full().c_str());
    return 1;
  }

  // The stamp's own ExifTool command, once per photo, without the database
  // and the composing around it.
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < photos; ++i) {
    const std::string path = (work / "peer" / ("IMG_" + std::to_string(1000 + i) + ".jpg")).string();
    (void)tvl::platform::run_child(stamp::stamp_write_command(*exiftool, written[static_cast<std::size_t>(i)],
                                                              tvl::imaging::FileKind::Raster, path, false));
  }
  const double commands_s = since(t0);

  // ExifTool starting once per photo, writing nothing.
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < photos; ++i) (void)tvl::platform::run_child(tvl::platform::ChildCommand{*exiftool, {"-ver"}});
  const double start_s = since(t0);

  std::printf("embed (stamp per photo): %d photos, %.2f s, %.0f ms per photo\n", photos, embed_s,
              1000 * embed_s / photos);
  std::printf("embed job (8 photos per exiftool run): %d photos, %.2f s, %.0f ms per photo\n", photos, job_s,
              1000 * job_s / photos);
  std::printf("peer exiftool -@ (one process): %d photos, %.2f s, %.0f ms per photo\n", photos, peer_s,
              1000 * peer_s / photos);
  std::printf("the stamp's exiftool command alone, once per photo: %.2f s, %.0f ms per photo\n", commands_s,
              1000 * commands_s / photos);
  std::printf("exiftool start alone, once per photo: %.2f s, %.0f ms per photo\n", start_s, 1000 * start_s / photos);
  return 0;
}

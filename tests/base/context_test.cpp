/*
 * Checks the application context built from the embedded interface assets, together with the
 * smaller parts around it: version parsing, the content security policy, path scopes and asset
 * lookup. The tests share no state, and each builds the values it needs. Several expectations
 * repeat product data word for word, so a new version number, title or icon list has to be changed
 * here too.
 */
#include "base/context.h"

#include <gtest/gtest.h>

namespace tvl {
namespace {

TEST(Context, IdentityPackageAndWindow) {
  auto ctx = build_context(std::make_unique<InterfaceAssets>(embedded_assets()));
  ASSERT_TRUE(ctx.ok()) << ctx.error().message();
  EXPECT_EQ(ctx->product_name, "Tarnsvale Veverur");
  EXPECT_EQ(ctx->identifier, "com.tarnsvale.local");
  EXPECT_EQ(ctx->package.version.major, 1u);
  EXPECT_EQ(ctx->package.version.minor, 0u);
  EXPECT_EQ(ctx->package.version.patch, 235u);
  EXPECT_TRUE(ctx->package.version.pre.empty());
  EXPECT_TRUE(ctx->package.version.build.empty());
  EXPECT_EQ(ctx->package.description, "Tarnsvale Local \u2014 face recognition on your computer");
  ASSERT_EQ(ctx->windows.size(), 1u);
  EXPECT_EQ(ctx->windows[0].label, "main");
  EXPECT_EQ(ctx->windows[0].title, "Tarnsvale Veverur");
  EXPECT_EQ(ctx->windows[0].width, 1280);
  EXPECT_EQ(ctx->windows[0].min_height, 640);
  EXPECT_EQ(ctx->packaging.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  // Starts at byte 3 and steps by 4, so it visits the alpha byte of each pixel: the icon must be
  // fully opaque.
  for (std::size_t i = 3; i < ctx->default_icon.size(); i += 4) ASSERT_EQ(ctx->default_icon[i], 0xff);
}

TEST(Context, RefusesAssetsWithoutIndex) {
  std::vector<AssetEntry> none;
  // With no entries there is no index page, and the build reports an error instead of a context
  // without a start page.
  EXPECT_FALSE(build_context(std::make_unique<InterfaceAssets>(none)).ok());
}

TEST(SemVer, ParsesCoreAndParts) {
  auto v = parse_semver("2.10.3-rc.1+build.7");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->minor, 10u);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "build.7");
  // In order: no patch number, a leading zero, an empty pre-release, a numeric pre-release with a
  // leading zero, letters for numbers, and empty build data.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "1.0.0-01", "a.b.c", "1.0.0+"}) {
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
  }
}

TEST(Csp, SixDirectivesInOrderWithExactOrigins) {
  SecuritySettings s;
  std::string csp = s.csp("http://127.0.0.1:4000", "ws://127.0.0.1:4000");
  std::vector<std::string> names;
  std::size_t start = 0;
  // Cuts the policy at each "; " and keeps the first word of every piece, so "img-src 'self'"
  // would give "img-src". The last piece has no separator and ends the loop.
  while (start < csp.size()) {
    auto end = csp.find("; ", start);
    std::string d = csp.substr(start, end == std::string::npos ? std::string::npos : end - start);
    names.push_back(d.substr(0, d.find(' ')));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "img-src", "media-src", "style-src", "script-src",
                                             "connect-src"}));
  EXPECT_NE(csp.back(), ';');
  // The semicolon is part of the search, so 'self' must be the only script source.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  // A bare scheme would admit every host, where only the given origins are meant to be listed.
  EXPECT_EQ(csp.find(" http: "), std::string::npos);
  EXPECT_EQ(csp.find(" ws: "), std::string::npos);
}

TEST(Scope, GlobPatterns) {
  const std::vector<std::string> scope = {"$HOME/**/*", "/media/**"};
  struct Case {
    const char* path;
    bool admitted;
  } cases[] = {
      {"/home/u/Pictures/a.jpg", true}, {"/home/u/a.jpg", true},      {"/home/u", false},
      {"/home/u/../v/a.jpg", false},    {"/home/other/a.jpg", false}, {"/media/card/DCIM/1.jpg", true},
      {"/etc/passwd", false},
  };
  // "/home/u/a.jpg" shows that ** also matches no folder at all, while the home folder itself
  // stays outside. A path that climbs out through ".." is refused even though its text begins with
  // the home folder.
  for (const auto& c : cases) EXPECT_EQ(scope_matches(scope, "/home/u", c.path), c.admitted) << c.path;
}

}  // namespace
}  // namespace tvl

namespace tvl {
namespace {

TEST(InterfaceAssets, IndexHasNoInlineScriptAndRoutesFallBack) {
  InterfaceAssets assets(embedded_assets());
  auto index = assets.get("/index.html");
  ASSERT_NE(index, nullptr);
  // Under "script-src 'self'" an inline script would never run.
  std::size_t pos = 0;
  while ((pos = index->find("<script", pos)) != std::string::npos) {
    auto end = index->find('>', pos);
    // Looks only inside the opening tag, up to its ">", for a src attribute.
    EXPECT_NE(index->substr(pos, end - pos).find(" src="), std::string::npos) << index->substr(pos, end - pos);
    pos = end;
  }
  // No page file is expected for this route, so the index page answers and the interface can do
  // its own routing.
  EXPECT_EQ(assets.resolve("/settings")->path, "/index.html");
  EXPECT_EQ(assets.resolve("/index")->path, "/index.html");
}

}  // namespace
}  // namespace tvl

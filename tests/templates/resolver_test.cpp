// Token substitution: which braces make a token, what empty and unknown
// tokens leave behind, and that values are inserted as they are.
#include "templates/resolver.h"

#include <gtest/gtest.h>

namespace tvl::templates {
namespace {

using Tokens = std::vector<std::string>;

// An unknown token is replaced by nothing and lands in both lists, once per occurrence and in text
// order: "{foo}-{foo}" gives "-" with two entries in each. A known token with an empty value is
// listed as empty only.
TEST(Resolver, TableOfTemplates) {
  struct Case {
    const char* label;
    std::string text;
    TokenValues values;
    std::string out;
    Tokens empty;
    Tokens unknown;
  };
  // A second opening brace restarts the match, so in "{a{b}" the leading "{a" stays as text and
  // only {b} is replaced. Text that forms no token is kept unchanged and reported in neither list.
  const std::vector<Case> cases = {
      {"empty value", "{person_name} ({team})", {{"person_name", "Ana"}, {"team", ""}}, "Ana ()", {"team"}, {}},
      {"unknown twice", "{foo}-{foo}", {}, "-", {"foo", "foo"}, {"foo", "foo"}},
      {"non-ASCII kept",
       "Gr\xC3\xB6\xC3\x9F"
       "e {a:b_1}",
       {{"a:b_1", "Zo\xC3\xAB"}},
       "Gr\xC3\xB6\xC3\x9F"
       "e Zo\xC3\xAB",
       {},
       {}},
      {"blanks inside", "{ person_name }", {{"person_name", "x"}}, "{ person_name }", {}, {}},
      {"capital letter", "{Person}", {}, "{Person}", {}, {}},
      {"empty braces", "{}", {}, "{}", {}, {}},
      {"unclosed", "{unclosed", {}, "{unclosed", {}, {}},
      {"lone closing", "a}b", {}, "a}b", {}, {}},
      {"brace inside a candidate", "{a{b}", {{"b", "B"}}, "{aB", {}, {}},
      {"values are not scanned again", "{x}", {{"x", "{y}"}, {"y", "no"}}, "{y}", {}, {}},
  };
  for (const Case& c : cases) {
    auto r = resolve_template(c.text, c.values);
    EXPECT_EQ(r.text, c.out) << c.label;
    EXPECT_EQ(r.empty_tokens, c.empty) << c.label;
    EXPECT_EQ(r.unknown_tokens, c.unknown) << c.label;
  }
}

}  // namespace
}  // namespace tvl::templates

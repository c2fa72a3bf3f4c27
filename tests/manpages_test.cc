// The manual pages against the programs: each page documents every option
// that its program's --help prints, in the help's order and with both
// forms, and no option that the program lacks; and every page formats
// without a warning and fits 80 columns.  The help is the truth, so a new
// option, a renamed one or a dropped one shows up here as soon as the help
// changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string man_dir = OZKIT_SOURCE_DIR "/man";

struct program_page {
  const char *name;
  const char *path;
  const char *page;
  bool has_scanners;  // the walkers print the scanners' options too
};
const program_page programs[] = {
    {"ozfiles", OZFILES_PATH, "ozfiles.1", false},
    {"oztokens", OZTOKENS_PATH, "oztokens.1", true},
    {"ozindex", OZINDEX_PATH, "ozindex.1", true},
    {"ozwhere", OZWHERE_PATH, "ozwhere.1", false},
};
const char *const pages[] = {"ozfiles.1", "oztokens.1", "ozindex.1",
                             "ozwhere.1", "oz-lang.map.5", "oz.5"};

const char scanners_heading[] =
    "The following arguments apply to the language-specific scanners:";

// One option line of a help: "  -f, --file=FILE   ..." or "      --help ...".
struct option_line {
  std::string short_name;  // "f"; empty when the option has none
  std::string long_name;   // "file"
};
using option_list = std::vector<option_line>;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

strings split_lines(const std::string &text) {
  strings lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The option of LINE, when LINE is an option line of a help.
bool parse_option_line(const std::string &line, option_line *out) {
  size_t p = line.find_first_not_of(' ');
  if (p == std::string::npos || line[p] != '-') return false;
  out->short_name.clear();
  out->long_name.clear();
  if (p + 1 < line.size() && line[p + 1] != '-') out->short_name = line.substr(p + 1, 1);
  size_t dashes = line.find("--", p);
  if (dashes == std::string::npos) return false;
  size_t end = dashes + 2;
  while (end < line.size() && (is_name_char(line[end]) || line[end] == '-')) end++;
  out->long_name = line.substr(dashes + 2, end - dashes - 2);
  return !out->long_name.empty();
}

struct help_text {
  option_list own;                    // up to the first blank line
  std::vector<option_list> scanners;  // one list per scanner, each once
};

// A help split into the program's own options and the scanners' lists.  A
// scanner's list starts at its "... language:" line; "C" and "C++" share
// one scanner, whose list the help prints twice: it counts once.
help_text parse_help(const std::string &out) {
  help_text help;
  strings lines = split_lines(out);
  size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); i++) {
    option_line o;
    if (parse_option_line(lines[i], &o)) help.own.push_back(o);
  }
  while (i < lines.size() && lines[i] != scanners_heading) i++;
  std::vector<strings> blocks;
  for (; i < lines.size(); i++) {
    const std::string &line = lines[i];
    if (line.size() > 9 && line.compare(line.size() - 9, 9, "language:") == 0)
      blocks.emplace_back();
    if (!blocks.empty()) blocks.back().push_back(line);
  }
  for (size_t b = 0; b < blocks.size(); b++) {
    if (b > 0 && blocks[b] == blocks[b - 1]) continue;
    option_list list;
    for (const auto &line : blocks[b]) {
      option_line o;
      if (parse_option_line(line, &o)) list.push_back(o);
    }
    help.scanners.push_back(list);
  }
  return help;
}

// "--lang-option" as a page writes it: "\-\-lang\-option".
std::string roff_long(const std::string &name) {
  std::string out = "\\-\\-";
  for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// Whether TEXT holds WORD ending where a name could not go on.
bool mentions(const std::string &text, const std::string &word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    size_t end = at + word.size();
    bool ends = end == text.size() || (!is_name_char(text[end]) &&
                                       text.compare(end, 2, "\\-") != 0);
    if (ends) return true;
  }
  return false;
}

// Every "\-\-name" in TEXT, as the name ("lang-option"); a bare "\-\-"
// (the end of the options) is none.
std::set<std::string> long_options_in(const std::string &text) {
  std::set<std::string> names;
  const std::string mark = "\\-\\-";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    size_t p = at + mark.size();
    std::string name;
    for (;;) {
      if (p < text.size() && is_name_char(text[p])) {
        name += text[p++];
      } else if (!name.empty() && text.compare(p, 2, "\\-") == 0 && p + 2 < text.size() &&
                 is_name_char(text[p + 2])) {
        name += '-';
        p += 2;
      } else {
        break;
      }
    }
    if (!name.empty()) names.insert(name);
    at = p;
  }
  return names;
}

// A page's section or subsection: its heading and its lines.
struct part {
  std::string title;
  strings lines;
  std::string text() const {
    std::string all;
    for (const auto &l : lines) all += l + "\n";
    return all;
  }
  // The tags of its ".TP" paragraphs, in order.
  strings tags() const {
    strings out;
    for (size_t i = 0; i + 1 < lines.size(); i++)
      if (lines[i] == ".TP" || lines[i].rfind(".TP ", 0) == 0) out.push_back(lines[i + 1]);
    return out;
  }
};

std::string heading(const std::string &line, const char *macro) {
  std::string title = line.substr(std::string(macro).size());
  size_t first = title.find_first_not_of(' ');
  title = first == std::string::npos ? "" : title.substr(first);
  if (title.size() >= 2 && title.front() == '"' && title.back() == '"')
    title = title.substr(1, title.size() - 2);
  return title;
}

// The parts of PAGE that MACRO (".SH " or ".SS ") heads, in order.
std::vector<part> parts(const strings &lines, const char *macro) {
  std::vector<part> out;
  for (const auto &line : lines) {
    if (line.rfind(macro, 0) == 0)
      out.push_back({heading(line, macro), {}});
    else if (!out.empty())
      out.back().lines.push_back(line);
  }
  return out;
}

const part *find_part(const std::vector<part> &all, const std::string &title) {
  for (const auto &p : all)
    if (p.title == title) return &p;
  return nullptr;
}

// The tags of LIST's options, one per option, in the help's order, naming
// both forms.
void expect_tags_follow(const strings &tags, const option_list &list) {
  ASSERT_EQ(tags.size(), list.size()) << "one tagged paragraph per option of the help";
  for (size_t k = 0; k < list.size(); k++) {
    SCOPED_TRACE("--" + list[k].long_name);
    EXPECT_TRUE(mentions(tags[k], roff_long(list[k].long_name))) << tags[k];
    if (!list[k].short_name.empty()) {
      EXPECT_TRUE(mentions(tags[k], "\\-" + list[k].short_name)) << tags[k];
    }
  }
}

std::string help_of(const program_page &p) {
  run_result r = run_program({p.path, "--help"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

strings page_lines(const std::string &page) { return split_lines(read_file(man_dir + "/" + page)); }

TEST(manpages, document_every_option_of_the_help_and_no_other) {
  for (const auto &p : programs) {
    SCOPED_TRACE(p.name);
    help_text help = parse_help(help_of(p));
    ASSERT_FALSE(help.own.empty()) << "no option lines in the help";
    ASSERT_EQ(!help.scanners.empty(), p.has_scanners);

    std::set<std::string> own, scanner, every;
    for (const auto &o : help.own) own.insert(o.long_name);
    for (const auto &list : help.scanners)
      for (const auto &o : list) scanner.insert(o.long_name);
    every = own;
    every.insert(scanner.begin(), scanner.end());

    std::vector<part> sections = parts(page_lines(p.page), ".SH ");
    const part *options = find_part(sections, "OPTIONS");
    ASSERT_NE(options, nullptr) << "no OPTIONS section";
    std::set<std::string> in_options = long_options_in(options->text());
    for (const auto &name : own)
      EXPECT_TRUE(in_options.count(name)) << "--" << name << " is not in OPTIONS";
    for (const auto &name : in_options)
      EXPECT_TRUE(every.count(name)) << "OPTIONS documents --" << name
                                     << ", which the help does not print";

    const part *scanner_options = find_part(sections, "SCANNER OPTIONS");
    if (!p.has_scanners) {
      EXPECT_EQ(scanner_options, nullptr);
      continue;
    }
    ASSERT_NE(scanner_options, nullptr) << "no SCANNER OPTIONS section";
    std::set<std::string> in_scanners = long_options_in(scanner_options->text());
    for (const auto &name : scanner)
      EXPECT_TRUE(in_scanners.count(name)) << "--" << name << " is not in SCANNER OPTIONS";
    for (const auto &name : in_scanners)
      EXPECT_TRUE(every.count(name)) << "SCANNER OPTIONS documents --" << name
                                     << ", which the help does not print";
  }
}

// OPTIONS has one tagged paragraph per option line of the help, in its
// order; SCANNER OPTIONS one subsection per scanner, in the help's order,
// each with a paragraph per option of that scanner.
TEST(manpages, list_the_options_as_the_help_does) {
  for (const auto &p : programs) {
    SCOPED_TRACE(p.name);
    help_text help = parse_help(help_of(p));
    std::vector<part> sections = parts(page_lines(p.page), ".SH ");
    const part *options = find_part(sections, "OPTIONS");
    ASSERT_NE(options, nullptr);
    expect_tags_follow(options->tags(), help.own);
    if (!p.has_scanners) continue;

    const part *scanner_options = find_part(sections, "SCANNER OPTIONS");
    ASSERT_NE(scanner_options, nullptr);
    std::vector<part> scanners = parts(scanner_options->lines, ".SS ");
    ASSERT_EQ(scanners.size(), help.scanners.size()) << "one subsection per scanner";
    for (size_t s = 0; s < scanners.size(); s++) {
      SCOPED_TRACE(scanners[s].title);
      expect_tags_follow(scanners[s].tags(), help.scanners[s]);
    }
  }
}

TEST(manpages, format_without_a_warning) {
  std::string groff = find_on_path("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  for (const char *page : pages) {
    SCOPED_TRACE(page);
    run_result r = run_program({groff, "-man", "-ww", "-z", man_dir + "/" + page});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// A line of an example that runs past the terminal's edge is one that the
// formatter cannot break.
TEST(manpages, fit_80_columns) {
  std::string groff = find_on_path("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  for (const char *page : pages) {
    SCOPED_TRACE(page);
    run_result r = run_program(
        {groff, "-man", "-Tascii", "-rLL=80n", "-P-cbou", man_dir + "/" + page});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out, "");
    for (const auto &line : split_lines(r.out))
      EXPECT_LE(line.size(), 80u) << line;
  }
}

}  // namespace

// Tab completion from the outside: the bash script is sourced in a plain
// bash, handed a command line split the way bash splits it, and its answer
// compared with what the programs themselves accept, so that the script and
// the programs' options cannot drift apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/scanners/definition_kinds.h"
#include "core/scanners/scanners.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;
using string_set = std::set<std::string>;

const std::string source_dir = OZKIT_SOURCE_DIR;
const std::string bash_script = source_dir + "/share/completion/ozkit.bash";
const std::string zsh_script = source_dir + "/share/completion/_ozkit";

struct program_path {
  const char *name;
  const char *path;
};
const program_path programs[] = {
    {"ozfiles", OZFILES_PATH},
    {"oztokens", OZTOKENS_PATH},
    {"ozindex", OZINDEX_PATH},
    {"ozwhere", OZWHERE_PATH},
};

// LINE split into words as bash splits it for a completion function: at
// blanks outside quotes, and a run of the BREAKS characters (those of
// COMP_WORDBREAKS that are not quotes or blanks) stands as a word of its
// own.  The cursor is at the end, so a line that ends in a blank has an
// empty word to complete.
strings split_like_bash(const std::string &line, const std::string &breaks) {
  strings words;
  std::string word;
  bool in_breaks = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
      word += c;
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      continue;
    }
    bool is_break = breaks.find(c) != std::string::npos;
    if (!word.empty() && is_break != in_breaks) {
      words.push_back(word);
      word.clear();
    }
    in_breaks = is_break;
    if (c == '\\' && i + 1 < line.size()) {
      word += c;
      c = line[++i];
    } else if (c == '\'' || c == '"') {
      quote = c;
    }
    word += c;
  }
  words.push_back(word);
  return words;
}

const std::string default_breaks = "=:<>;|&(";

struct completion_result {
  string_set replies;
  string_set options;  // what the script asked of compopt
  std::string err;
  int status = -1;
};

// Completes LINE, its last word at the cursor, in directory CWD: the bash
// script is sourced, COMP_WORDS and the rest set as bash sets them, and the
// function that `complete -p' names for the program is called with the
// command, the word being completed and the word before it.
completion_result complete(const std::string &line, const std::string &cwd = "",
                    const std::string &breaks = default_breaks) {
  strings words = split_like_bash(line, breaks);
  // Readline's own word: nothing when the last is all breaks, and without
  // an opening quote.
  std::string current = words.back();
  if (current.find_first_not_of(breaks) == std::string::npos) current.clear();
  if (!current.empty() && (current[0] == '\'' || current[0] == '"')) current.erase(0, 1);
  std::string previous = words.size() > 1 ? words[words.size() - 2] : "";

  // Unset variables are errors here, and anything on standard error fails
  // the case: the script must run clean under a strict shell too.
  const std::string script = R"(
set -u
source "$1" || exit 9
compopt() { printf 'option:%s\n' "$*"; }
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
[[ $2 == *=* ]] || COMP_WORDBREAKS=${COMP_WORDBREAKS//=/}
[[ $2 == *:* ]] || COMP_WORDBREAKS=${COMP_WORDBREAKS//:/}
COMP_LINE=$3 COMP_POINT=${#3}
shift 3
current=$1 previous=$2
shift 2
COMP_WORDS=("$@") COMP_CWORD=$(($# - 1))
registered=$(complete -p "${COMP_WORDS[0]##*/}") || exit 8
[[ $registered =~ -F\ ([^ ]+) ]] || exit 7
COMPREPLY=()
"${BASH_REMATCH[1]}" "${COMP_WORDS[0]}" "$current" "$previous"
for reply in "${COMPREPLY[@]}"; do printf 'reply:%s\n' "$reply"; done
)";
  strings argv = {find_on_path("bash"), "--norc", "--noprofile", "-c", script, "bash",
                  bash_script, breaks, line, current, previous};
  argv.insert(argv.end(), words.begin(), words.end());
  run_options options;
  options.cwd = cwd;
  options.time_limit = 20;
  run_result run = run_program(argv, options);

  completion_result result;
  result.status = run.status;
  result.err = run.err;
  std::istringstream out(run.out);
  for (std::string got; std::getline(out, got);) {
    if (got.rfind("reply:", 0) == 0) result.replies.insert(got.substr(6));
    else if (got.rfind("option:", 0) == 0) result.options.insert(got.substr(7));
    else ADD_FAILURE() << "stray output line: " << got;
  }
  return result;
}

std::string show(const string_set &items) {
  std::string text;
  for (const std::string &item : items) text += "<" + item + "> ";
  return text;
}

class completion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (find_on_path("bash").empty()) GTEST_SKIP() << "no bash on PATH";
  }
};

// OPTION is what the script asks of compopt; empty when it asks nothing.
struct completion_case {
  const char *line;
  string_set replies;
  const char *option;
};

void check_cases(const std::vector<completion_case> &cases, const std::string &cwd = "",
                 const std::string &breaks = default_breaks) {
  for (const completion_case &c : cases) {
    SCOPED_TRACE(std::string("line: ") + c.line);
    completion_result got = complete(c.line, cwd, breaks);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.replies, c.replies) << show(got.replies);
    string_set options;
    if (*c.option) options.insert(c.option);
    EXPECT_EQ(got.options, options);
  }
}

const char *const nospace = "-o nospace";
const char *const filenames = "-o filenames";

TEST_F(completion, options_and_their_values) {
  check_cases({
      // Long options by prefix, "=" on those that take a value, and then
      // no space after it.
      {"ozfiles --se", {"--separator="}, nospace},
      {"ozfiles --n", {"--null"}, ""},
      {"ozfiles --a", {"--anchored"}, ""},
      {"ozwhere --a", {"--all"}, ""},
      {"ozwhere --t", {"--tokens"}, ""},
      {"ozwhere --f", {"--file=", "--fixed"}, nospace},
      {"oztokens --lang-", {"--lang-option=", "--lang-map="}, nospace},
      {"ozindex --o", {"--output="}, nospace},
      {"oztokens --o", {}, ""},
      {"ozfiles -S", {"-S"}, ""},
      {"/usr/local/bin/ozfiles --v", {"--version"}, ""},
      // Styles, after the short option, the long one and its abbreviation,
      // in the next word or joined to the option.
      {"ozfiles -S ", {"braces", "space", "newline"}, ""},
      {"ozfiles -S b", {"braces"}, ""},
      {"ozfiles --separator ", {"braces", "space", "newline"}, ""},
      {"ozfiles --separator=", {"braces", "space", "newline"}, ""},
      {"ozfiles --separator=n", {"newline"}, ""},
      {"ozfiles --sep=s", {"space"}, ""},
      {"ozfiles --sep s", {"space"}, ""},
      {"ozfiles -Sb", {"-Sbraces"}, ""},
      {"ozfiles -0S n", {"newline"}, ""},
      {"ozfiles -AS ", {"braces", "space", "newline"}, ""},
      {"ozfiles -A --sep=s", {"space"}, ""},
      {"ozwhere -aS ", {"braces", "space", "newline"}, ""},
      {"ozwhere -t -F -S s", {"space"}, ""},
      // Languages, and the forms that -l takes; what follows the colon is
      // the scanner's.
      {"oztokens -i C", {"C", "C++"}, ""},
      {"oztokens -x ", {"C", "C++", "asm", "text"}, ""},
      {"ozindex --exclude=t", {"text"}, ""},
      {"oztokens --default-lang=a", {"asm"}, ""},
      {"ozindex -d C+", {"C++"}, ""},
      {"oztokens -l a", {"asm:"}, nospace},
      {"oztokens -l ", {"C:", "C++:", "asm:", "text:"}, nospace},
      {"ozindex --lang-option=t", {"text:"}, nospace},
      {"oztokens -l C:", {}, ""},
      {"oztokens -l C:--k", {}, ""},
      {"oztokens --lang-o C++:-", {}, ""},
      // A number: nothing to offer, and the number is no operand.
      {"oztokens -j ", {}, ""},
      {"oztokens -j 4 -i a", {"asm"}, ""},
      {"ozindex -j4 -x a", {"asm"}, ""},
      {"ozwhere -j ", {}, ""},
      {"ozwhere --jo", {"--jobs="}, nospace},
      {"ozwhere --js", {"--json"}, ""},
      {"ozwhere -n -j 4 -S s", {"space"}, ""},
      // Kinds of definition, one or the last of a list, and no more options
      // taken for values.
      {"ozwhere --k", {"--kind="}, nospace},
      {"ozwhere -d --kind=f", {"function"}, ""},
      {"ozwhere -d --kind=e", {"enum", "enumerator", "externvar"}, ""},
      {"ozwhere -d --kind=macro,u", {"macro,union"}, ""},
      {"ozwhere -d --kind=macro,struct,l", {"macro,struct,label"}, ""},
      {"ozwhere --kind st", {"struct"}, ""},
      {"ozwhere --kind=x", {}, ""},
      {"ozwhere --def", {"--definitions"}, ""},
      {"ozwhere --ref", {"--references"}, ""},
      {"ozwhere --reg", {"--regexp="}, nospace},
      {"ozwhere --ig", {"--ignore-case"}, ""},
      // An expression is the user's to write, and the word after it a TOKEN.
      {"ozwhere -e ", {}, ""},
      {"ozwhere -e -", {}, ""},
      {"ozwhere --regexp ^k --ig", {"--ignore-case"}, ""},
      {"ozwhere -nj2 -S n", {"newline"}, ""},
      {"ozindex --verb", {"--verbose"}, ""},
      {"ozindex -v -x a", {"asm"}, ""},
      // The words that were values are not options: -S's value "-i" does
      // not make the next word a language.
      {"ozwhere -S -i C", {}, ""},
      // Options of one program are not another's.
      {"ozfiles --in", {}, ""},
      {"oztokens --fi", {}, ""},
      {"ozwhere -S braces --separator=x", {}, ""},
  });
}

TEST_F(completion, file_names_where_files_go) {
  temp_dir tree;
  tree.file("map.txt");
  tree.file("main.c");
  tree.file("my file");
  tree.file("a:b");
  tree.file("src/lex.c");
  tree.file("-odd");
  check_cases(
      {
          {"ozfiles -f ma", {"map.txt", "main.c"}, filenames},
          {"ozfiles --file=ma", {"map.txt", "main.c"}, filenames},
          {"ozfiles --file ma", {"map.txt", "main.c"}, filenames},
          {"ozfiles -fma", {"-fmap.txt", "-fmain.c"}, filenames},
          {"ozwhere -f s", {"src"}, filenames},
          {"ozwhere -f src/", {"src/lex.c"}, filenames},
          {"oztokens -m m", {"map.txt", "main.c", "my file"}, filenames},
          {"ozindex -o ma", {"map.txt", "main.c"}, filenames},
          {"ozindex --output=ma", {"map.txt", "main.c"}, filenames},
          {"oztokens -p s", {"src"}, filenames},
          {"ozindex --prune=m", {"map.txt", "main.c", "my file"}, filenames},
          // A name with a blank, quoted or escaped; one with a colon, after
          // which readline's word begins.
          {"ozfiles -f 'my", {"my file"}, filenames},
          {"ozfiles --file=\"my", {"my file"}, filenames},
          {"ozfiles -f my\\ f", {"my file"}, filenames},
          {"ozindex -o a:", {"b"}, filenames},
          // The operands of the programs that walk are files and
          // directories; after "--" even one that begins with "-".
          {"oztokens ", {"map.txt", "main.c", "my file", "a:b", "src", "-odd"}, filenames},
          {"ozindex -x asm s", {"src"}, filenames},
          {"oztokens -- -", {"-odd"}, filenames},
          {"oztokens -", {"-i", "--include=", "-x", "--exclude=", "-l", "--lang-option=", "-m",
                          "--lang-map=", "-d", "--default-lang=", "-p", "--prune=", "-j",
                          "--jobs=", "--help", "--version"},
           nospace},
          // Patterns and tokens are no file names, even where files fit.
          {"ozfiles ", {}, ""},
          {"ozfiles ma", {}, ""},
          {"ozfiles -S space ma", {}, ""},
          {"ozfiles -A ma", {}, ""},
          {"ozwhere ma", {}, ""},
          {"ozwhere -- -", {}, ""},
          {"ozfiles -- -", {}, ""},
          // A redirection's target is a file for any of them.
          {"ozfiles '*.c' > ma", {"map.txt", "main.c"}, filenames},
          {"ozwhere lex >ma", {"map.txt", "main.c"}, filenames},
      },
      tree.path());
}

// A user who took "=" and ":" out of COMP_WORDBREAKS gets whole words from
// bash, and whole words back.
TEST_F(completion, words_not_split_at_equals_or_colon) {
  temp_dir tree;
  tree.file("a:b");
  check_cases(
      {
          {"ozfiles --separator=b", {"--separator=braces"}, ""},
          {"ozfiles --se", {"--separator="}, nospace},
          {"oztokens -l a", {"asm:"}, nospace},
          {"oztokens --lang-option=a", {"--lang-option=asm:"}, nospace},
          {"ozindex -o a:", {"a:b"}, filenames},
      },
      tree.path(), "<>;|&(");
}

// The option lines that PROGRAM's --help prints before its first blank
// line, as the completion writes them: short options, and long ones with
// "=" when they take a value.
string_set help_options(const std::string &path) {
  run_result run = run_program({path, "--help"});
  EXPECT_EQ(run.status, 0);
  string_set options;
  static const std::regex option_line(
      R"(^ +(-[^-]), (--[A-Za-z0-9-]+)(=?)|^ +(--[A-Za-z0-9-]+)(=?))");
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line) && !line.empty();) {
    std::smatch m;
    if (!std::regex_search(line, m, option_line)) continue;
    if (m[1].matched) {
      options.insert(m[1]);
      options.insert(m[2].str() + m[3].str());
    } else {
      options.insert(m[4].str() + m[5].str());
    }
  }
  return options;
}

TEST_F(completion, offers_exactly_the_options_of_each_help) {
  for (const program_path &p : programs) {
    SCOPED_TRACE(p.name);
    string_set help = help_options(p.path);
    ASSERT_FALSE(help.empty());
    string_set help_long;
    for (const std::string &option : help)
      if (option.rfind("--", 0) == 0) help_long.insert(option);

    completion_result all = complete(std::string(p.name) + " -");
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(all.replies, help) << "completion: " << show(all.replies)
                                 << "\nhelp: " << show(help);
    completion_result long_only = complete(std::string(p.name) + " --");
    EXPECT_EQ(long_only.replies, help_long) << show(long_only.replies);
  }
}

TEST_F(completion, languages_are_the_registry_rows) {
  string_set names, forms;
  for (const scanner_def &row : scanner_registry) {
    names.insert(row.name);
    forms.insert(std::string(row.name) + ":");
  }
  for (const char *program : {"oztokens", "ozindex"}) {
    for (const char *option :
         {" -i ", " --include=", " -x ", " --exclude ", " -d ", " --default-lang="}) {
      std::string line = program + std::string(option);
      SCOPED_TRACE(line);
      EXPECT_EQ(complete(line).replies, names);
    }
    EXPECT_EQ(complete(program + std::string(" -l ")).replies, forms);
  }
}

// The kinds offered are those ozwhere --kind takes, each once.
TEST_F(completion, kinds_are_the_kind_table) {
  string_set kinds;
  for (unsigned k = 1; definition_kind_name(k) != nullptr; k++) kinds.insert(definition_kind_name(k));
  ASSERT_EQ(kinds.size(), static_cast<size_t>(definition_kind_last));
  EXPECT_EQ(complete("ozwhere -d --kind=").replies, kinds);
  EXPECT_EQ(complete("ozwhere -d --kind ").replies, kinds);
}

// The zsh script, parsed; then run with an _arguments that prints its arguments
// in place of completing, to hold its options to each program's help too.
TEST_F(completion, zsh_script) {
  std::string zsh = find_on_path("zsh");
  if (zsh.empty()) GTEST_SKIP() << "no zsh on PATH";
  run_result parsed = run_program({zsh, "-n", zsh_script});
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(parsed.err, "");

  for (const program_path &p : programs) {
    SCOPED_TRACE(p.name);
    run_result run = run_program(
        {zsh, "-f", "-c", "_arguments() { print -rl -- \"$@\"; }; service=$1; source $2", "zsh",
         p.name, zsh_script});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // One argument of _arguments: exclusions in parentheses, "*" when it
    // repeats, the option and "+" or "=" when it takes a value, then the rest.
    static const std::regex option_argument(R"(^(\([^)]*\))?\*?(--?[A-Za-z0-9-]+)([+=]?)[[])");
    string_set offered;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, option_argument)) continue;
      std::string option = m[2];
      offered.insert(option.rfind("--", 0) == 0 && m[3] == "=" ? option + "=" : option);
    }
    EXPECT_EQ(offered, help_options(p.path)) << show(offered);
  }
}

}  // namespace

// README's examples, run as a user at a terminal runs them and compared
// with what README shows.  An example is a line "$ COMMAND" in an indented
// code block whose first line is one, followed by the lines the command
// prints, up to the next "$ " line or the end of the block.
//
// By default an example runs in this project, from its top, against an
// index built with the prune names of README's own set-up command.  An
// HTML comment on its own line right before a block changes that for the
// whole block:
//
//   <!-- example tree: tests/data/readme/NAME cwd: DIR -->
//       runs the block in DIR (optional) below that fixture, against an
//       index of the fixture built from its top;
//   <!-- example not run: REASON -->
//       runs nothing of the block, for the reason README gives.
//
// A command is read as a shell would for plain words, single and double
// quotes and backslashes only; anything else a shell would act on (a
// substitution, a pipe, a redirection, a wildcard outside quotes) makes the
// example fail until README marks its block as not run.  Only ozkit's own
// programs are run; `cat FILE...` is checked against the files' bytes.  The
// test's output lists the examples that are not run, with README's reasons.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string source_dir = OZKIT_SOURCE_DIR;
const std::string readme = source_dir + "/README.md";

struct example {
  int line = 0;          // README's line of the "$ " command
  std::string command;   // as written after "$ "
  std::string shown;     // the lines shown after it, each with its newline
  std::string tree;      // a fixture below the source dir; empty: this project
  std::string cwd;       // where it runs, below the tree
  std::string not_run;   // README's reason for not running it
  std::string problem;   // why README's text cannot be read as an example
};

bool starts_with(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool is_blank(const std::string &s) {
  return s.find_first_not_of(" \t") == std::string::npos;
}

std::string trimmed(const std::string &s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The words of COMMAND, as a shell would pass them; false, with WHY, for
// what a shell would do more with than quote removal.
bool command_words(const std::string &command, strings *words, std::string *why) {
  words->clear();
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < command.size(); i++) {
    char c = command[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    if (c == '\'') {
      size_t end = command.find('\'', i + 1);
      if (end == std::string::npos) return *why = "a quote that is not closed", false;
      word += command.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (i++;; i++) {
        if (i == command.size()) return *why = "a quote that is not closed", false;
        char q = command[i];
        if (q == '"') break;
        if (q == '$' || q == '`')
          return *why = std::string("the shell's `") + q + "' in double quotes", false;
        if (q == '\\' && i + 1 < command.size() &&
            std::string("$`\"\\").find(command[i + 1]) != std::string::npos)
          q = command[++i];
        word += q;
      }
    } else if (c == '\\') {
      if (i + 1 == command.size()) return *why = "a backslash at the end", false;
      word += command[++i];
    } else if (std::string("$`|&;<>(){}*?[!").find(c) != std::string::npos ||
               (!in_word && (c == '~' || c == '#'))) {
      return *why = std::string("the shell's `") + c + "'", false;
    } else {
      if (c == '=' && words->empty()) return *why = "a variable assignment", false;
      word += c;
    }
    in_word = true;
  }
  if (in_word) words->push_back(word);
  if (words->empty()) return *why = "no command", false;
  return true;
}

// What a block's HTML comment says; false, with WHY, for a comment that
// starts like one but says something else.
bool read_annotation(const std::string &text, example *e, std::string *why) {
  const std::string tree = "<!-- example tree: ", not_run = "<!-- example not run: ";
  const std::string end = " -->";
  if (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0)
    return *why = "an example comment must end on its line with \" -->\"", false;
  if (starts_with(text, not_run)) {
    e->not_run = trimmed(text.substr(not_run.size(), text.size() - not_run.size() - end.size()));
    if (e->not_run.empty()) return *why = "an example that is not run must say why", false;
    return true;
  }
  if (!starts_with(text, tree))
    return *why = "an example comment is \"example tree: DIR cwd: DIR\" or"
                  " \"example not run: REASON\"",
           false;
  std::string body = text.substr(tree.size(), text.size() - tree.size() - end.size());
  size_t cwd = body.find(" cwd: ");
  e->tree = trimmed(body.substr(0, cwd));
  e->cwd = cwd == std::string::npos ? "" : trimmed(body.substr(cwd + 6));
  if (!starts_with(e->tree, "tests/data/readme/") || e->tree.find(' ') != std::string::npos)
    return *why = "an example tree lies below tests/data/readme/", false;
  return true;
}

// Every example of README, in order; README's faults are examples with a
// problem, so that each is reported where it stands.
std::vector<example> read_examples() {
  std::vector<example> found;
  std::ifstream in(readme);
  if (!in) {
    found.push_back({0, "", "", "", "", "", "can't read " + readme});
    return found;
  }
  auto fault = [&](int line, const std::string &what) {
    found.push_back({line, "", "", "", "", "", what});
  };
  // A comment's settings wait for the block right after it.
  bool pending = false, in_block = false, example_block = false, prev_blank = true;
  example settings, block_settings;
  int pending_line = 0, number = 0;
  std::string blanks;  // blank lines seen in a block, kept if output follows
  size_t current = 0;  // 1 + the index in FOUND of the example being read; 0: none
  for (std::string line; std::getline(in, line);) {
    number++;
    bool blank = is_blank(line), indented = !blank && starts_with(line, "    ");
    if (in_block && !blank && !indented) {
      in_block = false;
      current = 0;
    }
    if (!in_block && indented && prev_blank) {
      in_block = true;
      example_block = starts_with(line, "    $ ");
      block_settings = pending ? settings : example{};
      if (pending && !example_block)
        fault(pending_line, "an example comment stands before a block without examples");
      pending = false;
      blanks.clear();
    }
    prev_blank = blank;
    if (in_block) {
      if (blank) {
        blanks += "\n";
        continue;
      }
      std::string text = line.substr(4);
      if (starts_with(text, "$ ")) {
        if (!example_block) {
          fault(number, "a \"$ \" line in a block that does not start with one");
          continue;
        }
        example e = block_settings;
        e.line = number;
        e.command = text.substr(2);
        found.push_back(e);
        current = found.size();
      } else if (current) {
        found[current - 1].shown += blanks + text + "\n";
      }
      blanks.clear();
      continue;
    }
    if (blank) continue;
    if (pending) fault(pending_line, "an example comment must stand right before its block");
    pending = false;
    if (starts_with(line, "<!-- example")) {
      settings = example{};
      std::string why;
      if (read_annotation(trimmed(line), &settings, &why)) {
        pending = true;
        pending_line = number;
      } else {
        fault(number, why);
      }
    }
  }
  if (pending) fault(pending_line, "an example comment must stand right before its block");
  if (found.empty()) fault(0, "README.md holds no examples");
  return found;
}

// The prune names of the set-up's `ozindex -p NAMES`, from README itself:
// the first command in a code block that runs the built ozindex.
bool setup_prune_names(std::string *names, std::string *why) {
  std::ifstream in(readme);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find("bin/ozindex ");
    if (!starts_with(line, "    ") || at == std::string::npos) continue;
    std::string rest = line.substr(at + 12);
    rest = rest.substr(0, rest.find("&&"));
    strings words;
    if (!command_words(rest, &words, why)) return false;
    for (size_t i = 0; i < words.size(); i++) {
      const std::string &w = words[i];
      if ((w == "-p" || w == "--prune") && i + 1 < words.size()) return *names = words[i + 1], true;
      if (starts_with(w, "--prune=")) return *names = w.substr(8), true;
      if (starts_with(w, "-p") && w.size() > 2) return *names = w.substr(2), true;
    }
    return *why = "README's set-up runs ozindex without -p", false;
  }
  return *why = "README's set-up has no `bin/ozindex -p NAMES' line", false;
}

// The set-up's prune names that name nothing in the source directory (a
// build made elsewhere): each makes ozindex say so on standard error.
strings missing_names(const std::string &names) {
  strings missing;
  std::istringstream words(names);
  struct stat st;
  for (std::string w; words >> w;)
    if (lstat((source_dir + "/" + w).c_str(), &st) != 0) missing.push_back(w);
  return missing;
}

std::string program_path(const std::string &name) {
  if (name == "ozfiles") return OZFILES_PATH;
  if (name == "ozwhere") return OZWHERE_PATH;
  if (name == "ozindex") return OZINDEX_PATH;
  if (name == "oztokens") return OZTOKENS_PATH;
  return "";
}

run_options user_options(const std::string &cwd, const std::string &database) {
  run_options o;
  o.cwd = cwd;
  o.env["OZPATH"] = database;
  o.unset_env.push_back("POSIXLY_CORRECT");
  o.time_limit = 120;
  return o;
}

// Indexes DIR into DATABASE with OPTIONS; false, with WHY, when ozindex
// fails or says anything that ALLOWED_NOISE does not excuse.
bool build_index(const std::string &dir, const strings &options, const std::string &database,
                 bool allowed_noise, std::string *why) {
  strings argv{OZINDEX_PATH, "-o", database};
  argv.insert(argv.end(), options.begin(), options.end());
  run_result r = run_program(argv, user_options(dir, database));
  if (r.status == 0 && (r.err.empty() || allowed_noise)) return true;
  *why = "indexing " + dir + " gave status " + std::to_string(r.status) + " and said:\n" + r.err;
  return false;
}

TEST(readme, command_words) {
  struct {
    std::string command;
    strings words;  // empty: refused
  } cases[] = {
      {"ozfiles '*.h'", {"ozfiles", "*.h"}},
      {"ozwhere  -a 'list_*'\tmain", {"ozwhere", "-a", "list_*", "main"}},
      {"oztokens -p 'build .git' .", {"oztokens", "-p", "build .git", "."}},
      {"a \"x \\\"y\\\" \\\\ \\n\" b\\ c ''", {"a", "x \"y\" \\ \\n", "b c", ""}},
      {"a it's", {}},                 // a quote left open
      {"a \"b", {}},
      {"vi $(ozfiles src)", {}},      // a substitution
      {"a \"$HOME\"", {}},
      {"ozfiles | head", {}},
      {"ozfiles > list", {}},
      {"ozfiles *.h", {}},            // a wildcard the shell would expand
      {"ozfiles src/{a,b}.c", {}},
      {"ls ~/src", {}},
      {"OZPATH=x ozfiles", {}},
      {"a; b", {}},
      {"   ", {}},
  };
  for (const auto &c : cases) {
    strings words;
    std::string why;
    bool read = command_words(c.command, &words, &why);
    EXPECT_EQ(read, !c.words.empty()) << c.command << ": " << why;
    if (read) {
      EXPECT_EQ(words, c.words) << c.command;
    }
  }
}

TEST(readme, examples) {
  temp_dir scratch;
  std::string prune, no_prune;
  bool have_prune = setup_prune_names(&prune, &no_prune);
  strings missing = have_prune ? missing_names(prune) : strings{};
  // One index per tree, built when an example first needs it.
  std::vector<std::pair<std::string, std::string>> databases;
  auto database_for = [&](const std::string &tree, std::string *why) -> std::string {
    for (const auto &[t, db] : databases)
      if (t == tree) return db;
    std::string db = scratch / ("index" + std::to_string(databases.size()) + ".oz");
    bool built = tree.empty()
                     ? build_index(source_dir, {"-p", prune}, db, !missing.empty(), why)
                     : build_index(source_dir + "/" + tree, {}, db, false, why);
    if (!built) return "";
    databases.emplace_back(tree, db);
    return db;
  };

  int run = 0;
  for (const example &e : read_examples()) {
    SCOPED_TRACE("README.md:" + std::to_string(e.line) +
                 (e.command.empty() ? "" : ": $ " + e.command));
    if (!e.problem.empty()) {
      ADD_FAILURE() << e.problem;
      continue;
    }
    if (!e.not_run.empty()) {
      std::cout << "README.md:" << e.line << ": not run: " << e.not_run << "\n";
      continue;
    }
    strings words;
    std::string why;
    if (!command_words(e.command, &words, &why)) {
      ADD_FAILURE() << why << ": not something this test runs; show another command, or mark"
                    << " its block <!-- example not run: REASON -->";
      continue;
    }
    if (e.tree.empty() && !have_prune) {
      ADD_FAILURE() << no_prune;
      continue;
    }
    std::string cwd = e.tree.empty() ? source_dir : source_dir + "/" + e.tree;
    if (!e.cwd.empty()) cwd += "/" + e.cwd;
    struct stat st;
    if (stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      ADD_FAILURE() << "it would run in " << cwd << ", which is not a directory";
      continue;
    }
    run++;

    if (words[0] == "cat") {
      std::string bytes;
      for (size_t i = 1; i < words.size(); i++) {
        if (stat((cwd + "/" + words[i]).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
          ADD_FAILURE() << words[i] << " is not a file in " << cwd;
          continue;
        }
        bytes += read_file(cwd + "/" + words[i]);
      }
      EXPECT_EQ(bytes, e.shown);
      continue;
    }
    std::string program = program_path(words[0]);
    if (program.empty()) {
      ADD_FAILURE() << "only ozkit's programs and cat are run here";
      continue;
    }
    // ozindex writes the database that OZPATH names, as a user's would: one
    // of its own, so that the index the other examples read stays as built.
    std::string database = words[0] == "ozindex"
                               ? scratch / ("written" + std::to_string(run) + ".oz")
                               : database_for(e.tree, &why);
    if (database.empty()) {
      ADD_FAILURE() << why;
      continue;
    }
    words[0] = program;
    run_result r = run_on_terminal(words, user_options(cwd, database));
    if (!r.err.empty() && e.tree.empty() && !missing.empty()) {
      std::cout << "README.md:" << e.line << ": not checked: the set-up prunes `" << missing[0]
                << "', which " << source_dir << " does not hold, and `" << e.command
                << "' said:\n" << r.err;
      continue;
    }
    EXPECT_EQ(r.out, e.shown);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_GT(run, 0) << "README shows no example that is run";
}

}  // namespace

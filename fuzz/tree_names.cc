// relative_name, the name texts of the listings and split_path, over a tree
// built from the input: one name a line, split at "/" and "\" by
// split_path; a line that starts with "!" makes its last directory one that
// relative names never climb out of.  Every name is then written relative
// to every directory, and the text is followed back to the name.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/database/index_ctx.h"
#include "core/names/names.h"
#include "core/names/styles.h"
#include "fuzz/host.h"

namespace {

constexpr size_t most_nodes = 48;

// split_path's pieces: the runs of non-delimiters, in order, each ended in
// place.
void check_pieces(const std::string &line, char **pieces) {
  std::vector<std::string> want;
  std::string run;
  for (char c : line) {
    if (c == '/' || c == '\\') {
      if (!run.empty()) want.push_back(run);
      run.clear();
    } else {
      run += c;
    }
  }
  if (!run.empty()) want.push_back(run);
  size_t n = 0;
  for (; pieces[n] != nullptr; n++) {
    // A drive prefix ("c:" before a separator) is dropped as a root's text.
    if (n == 0 && want.size() > 0 && want[0].size() == 2 && want[0][1] == ':' &&
        strcmp(pieces[0], want[0].c_str()) != 0)
      want.erase(want.begin());
    fuzz::check(n < want.size() && want[n] == pieces[n], "split_path gave another piece");
  }
  fuzz::check(n == want.size(), "split_path lost a piece");
}

// Follows TEXT, a name relative to DIR, back to a node; null where it
// names none of the tree.
const name_node *follow(const char *text, const name_node *dir) {
  std::string t(text);
  if (t.empty()) return nullptr;
  const name_node *at = dir;
  size_t from = 0;
  for (;;) {
    size_t slash = t.find('/', from);
    std::string part = t.substr(from, slash == std::string::npos ? std::string::npos
                                                                 : slash - from);
    if (part == "..") {
      fuzz::check(!(at->flags & NODE_BARRIER), "a relative name climbs out of a barrier");
      fuzz::check(!node_is_root(at), "a relative name climbs above a root");
      at = at->parent;
    } else if (part != ".") {
      name_node *child = intern_name(part.c_str(), const_cast<name_node *>(at));
      at = child;
    }
    if (slash == std::string::npos) return at;
    from = slash + 1;
  }
}

void check_names(const std::vector<name_node *> &nodes) {
  name_buffer buf, abs_buf;
  for (const name_node *dir : nodes) {
    name_texts texts(dir);
    for (const name_node *n : nodes) {
      bool absolute;
      std::string rel = relative_name(&buf, n, dir, &absolute);
      std::string whole = absolute_name(&abs_buf, n);
      if (absolute)
        fuzz::check(rel == whole, "an absolute relative name that is not the absolute one");
      else
        fuzz::check(follow(rel.c_str(), dir) == n, "a relative name that leads elsewhere");
      name_text t = texts.text(listed(n));
      std::string joined = std::string(t.head, t.head_length) + std::string(t.tail, t.tail_length);
      fuzz::check(joined == rel, "a listing's text differs from the relative name");
      char *own = relative_name(nullptr, n, dir);
      fuzz::check(rel == own, "relative_name without a buffer differs");
      free(own);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  init_arenas(&the_index);
  init_tables(&the_index);
  std::vector<name_node *> nodes;
  name_node *root = intern_name("/", nullptr);
  root->flags |= NODE_DIR;
  nodes.push_back(root);
  size_t at = 0;
  while (at < input.size() && nodes.size() < most_nodes) {
    size_t nl = input.find('\n', at);
    if (nl == std::string::npos) nl = input.size();
    std::string line = input.substr(at, nl - at);
    at = nl + 1;
    bool barrier = !line.empty() && line[0] == '!';
    if (barrier) line.erase(0, 1);
    line = line.substr(0, strlen(line.c_str()));  // a C string: up to a NUL
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    char **pieces = split_path(text.data(), "/\\");
    check_pieces(line, pieces);
    name_node *n = root;
    for (char **p = pieces; *p != nullptr && nodes.size() < most_nodes; p++) {
      if (strcmp(*p, ".") == 0 || strcmp(*p, "..") == 0) continue;
      name_node *child = intern_name(*p, n);
      if (child != n) n->flags |= NODE_DIR;
      bool fresh = true;
      for (name_node *m : nodes) fresh &= m != child;
      if (fresh) nodes.push_back(child);
      n = child;
    }
    if (barrier && n != root) n->flags |= NODE_BARRIER;
    free(pieces);
  }
  check_names(nodes);
  reset_index_ctx(&the_index);
  reset_name_tree();
  return 0;
}

/*
 * Turns a reference to an entity into quoted path text and back. Reading looks up the first step
 * among the directories that the calling thread made, then lets each entity reached follow the
 * steps after it. `splitPath` must undo just the escapes that `appendPathStep` writes, or names
 * with slashes would no longer resolve.
 */
#include <Qen/entity/Path.h>

#include <Qen/entity/Dir.h>
#include <Qen/generic/GenericIf.h>

namespace Qen {
namespace {

// The text "a\/b/c" gives "a/b" and "c". An empty path gives one empty step, so the result always
// has a front.
std::vector<String8> splitPath(std::string_view path) {
  std::vector<String8> steps;
  std::string step;
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (path[at] == '/') {
      steps.emplace_back(std::exchange(step, {}));
      continue;
    }
    if (path[at] == '\\' && at + 1 < path.size()) ++at;
    step += path[at];
  }
  steps.emplace_back(step);
  return steps;
}

}  // namespace

void appendPathStep(std::string& path, String8 const& step) {
  for (char const c : step) {
    if (c == '/' || c == '\\') path += '\\';
    path += c;
  }
}

String8 referenceToStrep(Entity const* entity) {
  return valueToStrep(entity ? entity->fullName() : String8());
}

Ptr<PtrInterface> sequenceToValueOfPtr(TextIterator& it, TextIterator const& end) {
  String8 const text = sequenceToValue(it, end, static_cast<String8*>(nullptr));
  if (!text.view().starts_with('/')) return nullptr;

  std::vector<String8> const steps = splitPath(text.view().substr(1));
  Ptr<Entity> entity = Dir::labelled(steps.front());
  // `qenFollow` shortens `rest` by the steps it used; one that returned an entity without removing
  // a step could loop for ever.
  for (auto rest = std::span(steps).subspan(1); entity && !rest.empty();) {
    entity = entity->qenFollow(rest);
  }
  return entity;
}

void cannotConvert(PtrInterface const& object, QenType const& wanted) {
  GenericIf::throwTypeException(
      concat("cannot convert ", object.fwkType()->name(), " to ", wanted.name()));
}

}  // namespace Qen

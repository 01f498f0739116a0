#include "commands/table.h"

namespace peldra::commands {

void CommandTable::add(CommandName name, Handler handler) { handlers_[name.index()] = std::move(handler); }

Handler const* CommandTable::find(std::string_view name) const {
  if (name.size() < minNameLength || name.size() > maxNameLength) return nullptr;
  for (std::size_t i = 0; i < commandNames.size(); ++i)
    if (commandNames[i].size() == name.size() && commandNames[i] == name)
      return handlers_[i] ? &handlers_[i] : nullptr;
  return nullptr;
}

Result<json::value> CommandTable::dispatch(std::string_view name, json::value const& arg) const {
  Handler const* run = find(name);
  if (!run) return json::value(nullptr);
  return (*run)(arg);
}

bool CommandTable::handles(std::string_view name) const { return find(name) != nullptr; }

}  // namespace peldra::commands

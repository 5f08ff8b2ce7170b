// Output folders of the subcommands: made with their parents, as mkdir -p
// does, and removed again when a run fails.
#pragma once
#include <string>
#include <vector>

// Creates a folder and the folders above it, adding the ones it made to
// *made (outermost first); false when one cannot be made (reported for
// "mpgdmux COMMAND").
bool make_folders(const char* command, const std::string& path, std::vector<std::string>* made);
// Removes the folders made, the last first (those that are empty).
void remove_folders(const std::vector<std::string>& made);

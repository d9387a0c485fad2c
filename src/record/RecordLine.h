// The install record's line format: one JSON object a line, a header first, then one line per
// change, and an end line when the run ended. Paths that are no UTF-8 keep every byte.
#pragma once

#include "host/ChangeNotes.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <string>
#include <vector>

// The header line's object.
struct RecordHeader
{
    std::string version, title, kernel, machine;
    std::vector<std::string> options;
    std::time_t started;
    std::string runId;
    nlohmann::json package;              // the package's identity (PackageIdentity's form)
    std::vector<std::string> components; // the components chosen: "driver", "console", "gui"
};
nlohmann::json HeaderJson(const RecordHeader& header);

// The end line's object: when the run ended, and its exit code.
nlohmann::json EndJson(std::time_t ended, int exitCode);

// The record's word for a kind or an action, "file" or "moved-to-backup", say; "" for None.
const char* KindWord(NoteKind kind);
const char* ActionWord(NoteAction action);
// The kind or action a record's word names; None for a word it has none for.
NoteKind KindOfWord(const std::string& word);
NoteAction ActionOfWord(const std::string& word);

nlohmann::json ToJson(const ChangeNote& change);
// The change a line's object describes; fields of the wrong type are left empty.
ChangeNote ChangeFromJson(const nlohmann::json& line);

// Time as the record writes it: UTC, "2026-12-16T15:00:00Z".
std::string RecordTime(std::time_t time);

// A line's object as its text, with its line feed.
std::string LineText(const nlohmann::json& line);

// The longest line that is read at all: a longer one is damaged.
constexpr std::size_t MaxLineBytes = 1 << 20;

// The object on one line of a record; a discarded value when the line is not one, or is nested
// deeper than a record's lines are.
nlohmann::json ParseLine(const std::string& text);

// The line's "type": "header", "change" or "end"; empty when it has none.
std::string LineType(const nlohmann::json& line);

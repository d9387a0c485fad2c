// The install record's line format.
#include "record/RecordLine.h"

#include "host/PathText.h"

#include <utility>

namespace
{

using nlohmann::json;

constexpr int RecordVersion = 1;

// The words the record writes for each kind and action, spelled here only. Kept and KeptBelow
// have none: the record writes what they turn out to be.
// clang-format off
constexpr std::pair<NoteKind, const char*> KindWords[] = {
    {NoteKind::File,      "file"     },
    {NoteKind::Directory, "directory"},
    {NoteKind::Link,      "link"     },
    {NoteKind::Edited,    "edited"   },
    {NoteKind::Backup,    "backup"   },
    {NoteKind::Command,   "command"  },
};

constexpr std::pair<NoteAction, const char*> ActionWords[] = {
    {NoteAction::Created,       "created"        },
    {NoteAction::Replaced,      "replaced"       },
    {NoteAction::Built,         "built"          },
    {NoteAction::Edited,        "edited"         },
    {NoteAction::Removed,       "removed"        },
    {NoteAction::MovedToBackup, "moved-to-backup"},
    {NoteAction::Restored,      "restored"       },
    {NoteAction::Ran,           "ran"            },
};
// clang-format on

template <typename T, std::size_t N>
const char* WordOf(const std::pair<T, const char*> (&table)[N], T value)
{
    for (const auto& [named, word] : table)
    {
        if (named == value)
        {
            return word;
        }
    }
    return "";
}

template <typename T, std::size_t N>
T ValueOf(const std::pair<T, const char*> (&table)[N], const std::string& word)
{
    for (const auto& [value, named] : table)
    {
        if (word == named)
        {
            return value;
        }
    }
    return T::None;
}

// A text as the record keeps it: a JSON string when it is UTF-8, as paths nearly always are;
// otherwise, so that no byte is lost, the array of its bytes' values.
json TextJson(const std::string& value)
{
    if (IsValidUtf8(value))
    {
        return value;
    }
    json bytes = json::array();
    for (const unsigned char byte : value)
    {
        bytes.push_back(byte);
    }
    return bytes;
}

void PutText(json& line, const char* key, const std::string& value)
{
    if (!value.empty())
    {
        line[key] = TextJson(value);
    }
}

template <typename T> void PutNumber(json& line, const char* key, const std::optional<T>& value)
{
    if (value)
    {
        line[key] = *value;
    }
}

// The text at key, in either form TextJson writes; empty when it is neither.
std::string TextAt(const json& line, const char* key)
{
    const auto found = line.find(key);
    if (found == line.end())
    {
        return std::string();
    }
    if (found->is_string())
    {
        return found->get<std::string>();
    }
    std::string bytes;
    if (!found->is_array())
    {
        return bytes;
    }
    for (const json& byte : *found)
    {
        if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255)
        {
            return std::string();
        }
        bytes += static_cast<char>(byte.get<unsigned>());
    }
    return bytes;
}

template <typename T> std::optional<T> NumberAt(const json& line, const char* key)
{
    const auto found = line.find(key);
    if (found == line.end() || !found->is_number_integer())
    {
        return std::nullopt;
    }
    return found->get<T>();
}

// Bounds of a line that is read at all: deeper lines are damaged, as are longer ones
// (MaxLineBytes).
constexpr int MaxLineDepth = 64;

// True when the arrays and objects of the JSON text nest no deeper than MaxLineDepth; brackets
// inside strings do not count. Looked at before parsing, so that nothing that works on the
// parsed value (a copy, a comparison, the destructor) goes as deep as the input.
bool NestsWithinBounds(const std::string& text)
{
    int depth     = 0;
    bool inString = false;
    for (std::size_t at = 0; at < text.size(); ++at)
    {
        const char c = text[at];
        if (inString)
        {
            if (c == '\\')
            {
                ++at; // the escaped character is no quote
            }
            else if (c == '"')
            {
                inString = false;
            }
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if ((c == '[' || c == '{') && ++depth > MaxLineDepth)
        {
            return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }
    return true;
}

} // namespace

using nlohmann::json;

json ParseLine(const std::string& text)
{
    if (!NestsWithinBounds(text))
    {
        return json(json::value_t::discarded);
    }
    json line = json::parse(text, nullptr, false);
    if (!line.is_object())
    {
        return json(json::value_t::discarded);
    }
    return line;
}

std::string LineText(const json& line)
{
    // Paths are bytes; one that is no UTF-8 is written with replacement characters, not refused.
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string LineType(const json& line)
{
    return TextAt(line, "type");
}

const char* KindWord(NoteKind kind)
{
    return WordOf(KindWords, kind);
}

const char* ActionWord(NoteAction action)
{
    return WordOf(ActionWords, action);
}

NoteKind KindOfWord(const std::string& word)
{
    return ValueOf(KindWords, word);
}

NoteAction ActionOfWord(const std::string& word)
{
    return ValueOf(ActionWords, word);
}

json ToJson(const ChangeNote& change)
{
    json line = {
        {"type",   "change"                 },
        {"kind",   KindWord(change.kind)    },
        {"action", ActionWord(change.action)},
        {"path",   TextJson(change.path)    }
    };
    PutNumber(line, "size", change.size);
    PutText(line, "sha256", change.sha256);
    PutText(line, "mode", change.mode);
    PutNumber(line, "uid", change.uid);
    PutNumber(line, "gid", change.gid);
    PutText(line, "target", change.target);
    PutText(line, "backup", change.backup);
    if (change.kind == NoteKind::Command)
    {
        line["command"] = TextJson(change.command);
    }
    PutNumber(line, "status", change.status);
    PutText(line, "by", change.by);
    return line;
}

ChangeNote ChangeFromJson(const json& line)
{
    ChangeNote change;
    change.kind    = KindOfWord(TextAt(line, "kind"));
    change.action  = ActionOfWord(TextAt(line, "action"));
    change.path    = TextAt(line, "path");
    change.size    = NumberAt<std::int64_t>(line, "size");
    change.sha256  = TextAt(line, "sha256");
    change.mode    = TextAt(line, "mode");
    change.target  = TextAt(line, "target");
    change.backup  = TextAt(line, "backup");
    change.command = TextAt(line, "command");
    change.by      = TextAt(line, "by");
    change.uid     = NumberAt<int>(line, "uid");
    change.gid     = NumberAt<int>(line, "gid");
    change.status  = NumberAt<int>(line, "status");
    return change;
}

std::string RecordTime(std::time_t time)
{
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

json HeaderJson(const RecordHeader& header)
{
    return {
        {"type",           "header"                  },
        {"record_version", RecordVersion             },
        {"program",        "setup"                   },
        {"version",        header.version            },
        {"title",          header.title              },
        {"kernel",         header.kernel             },
        {"machine",        header.machine            },
        {"options",        header.options            },
        {"started",        RecordTime(header.started)},
        {"run_id",         header.runId              },
        {"package",        header.package            },
        {"components",     header.components         },
    };
}

json EndJson(std::time_t ended, int exitCode)
{
    return {
        {"type",  "end"            },
        {"ended", RecordTime(ended)},
        {"exit",  exitCode         }
    };
}

#include <common/PluginDescription.h>

// The description of the plug-in the common layer's tests stand for.
const char* const quenza::common::DESCRIPTION_TEXT = R"json({
  "name": "CommonTestPlugin",
  "reader": {"version": "0.1.0", "formats": ["TEST"], "extensions": {"tst": "TEST"}},
  "writer": {
    "version": "0.2.0", "formats": ["TEST"], "extensions": {"tst": "TEST"},
    "unknownOption": "No option {0} here",
    "options": [
      {"name": "mode", "type": "text", "default": "A", "values": ["A", "B", ""],
       "messages": {"type": "mode must be a text", "value": "unknown mode {0}"}},
      {"name": "label", "type": "text", "default": ",", "textFromNumbers": true},
      {"name": "level", "type": "integer", "default": 1, "minimum": 1, "maximum": 9},
      {"name": "flag", "type": "boolean", "default": 0},
      {"name": "size", "type": "integers", "count": 3, "minimum": 1, "default": [4, 4, 4],
       "messages": {"type": "size needs 3 numbers", "value": "size needs 3 numbers"}}
    ]
  }
})json";

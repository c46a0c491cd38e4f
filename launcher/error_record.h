#pragma once
// ErrorRecord and ErrorCode: one failure that ends the run, and the table of
// failure categories (the category is the process's exit code).
//
// Thread rule: a record is built by the reporter and handed over whole; it is
// never shared between threads while it is being changed.
#include <cstdint>

#include "foundation/fixed_path.h"
#include "foundation/string.h"

enum class ErrorCode : uint32_t {
  None = 0,                     // no error
  LauncherFolder = 1,           // "err_save_file": launcher folder cannot be created
  MissingConfigUri = 2,         // BuiltinTextId::MissingConfigUri
  InvalidConfigUri = 3,         // BuiltinTextId::InvalidConfigUri; value 1 scheme, 2 no ':', 3 no ')'
  InvalidConfiguration = 4,     // BuiltinTextId::InvalidConfigUri; value 1 name, 2 count, 3 bad char,
                                // 4 a name the launcher may not write, 5 text over the limits
  ReadClientFile = 5,           // "err_save_file"
  ConfigContentType = 6,        // BuiltinTextId::ConfigDownloadFailed
  ConfigDownload = 7,           // BuiltinTextId::ConfigDownloadFailed
  Decompress = 8,               // "err_save_file"
  OpenClientFile = 9,           // "err_save_file"
  NoClientFileDescriptor = 10,  // "err_save_file"
  CloseClientFile = 11,         // "err_save_file"
  ClientContentType = 12,       // "err_downloading"
  ClientDownload = 13,          // "err_downloading", or LoadingConfiguration for the client folder
  Signature = 14,               // "err_save_file"
  WriteClientFile = 16,         // "err_save_file"
  ReadPreferences = 18,         // BuiltinTextId::LoadingConfiguration
  FolderUnusable = 19,          // BuiltinTextId::Error
  ClientVersion = 21,           // "kvr_bad_version"
};

struct ErrorRecord {
  String key;              // message key (a built-in text is its own key)
  uint32_t code = 0;       // an ErrorCode (other values are shown in the same form)
  int32_t value = 0;       // detail value; 0 means none
  int32_t errnoValue = 0;  // system error number; 0 means none
  FixedPath path;          // file or folder concerned; empty means none
  uint8_t fatal = 1;       // every report ends the run when its box is closed
};

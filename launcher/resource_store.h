#pragma once
// ResourceStore: the files the launcher carries inside its executable (the
// splash layout, its pictures and its font), each kept as a complete zlib
// stream and inflated the first time it is asked for.
//
// Thread rule: UI thread only (the splash is created, laid out and drawn
// there). Get changes an entry on first use without a lock.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <wx/bitmap.h>
#include <wx/image.h>

#include "foundation/string.h"

struct ResourceEntry {
  // Until the first successful Get: a copy of the compressed stream;
  // afterwards the inflated file.
  std::vector<uint8_t> data;
  bool inflated = false;
};

class ResourceStore {
 public:
  // Adds (or replaces) the entry for name with a copy of a compressed stream.
  // Nothing is inflated here.
  void Register(const String& name, const uint8_t* stream, size_t size);

  // The inflated bytes of the file named exactly name (with its extension), or
  // null when there is no such file or its stream does not inflate. A failed
  // inflation keeps the compressed copy, so a later call tries again. The
  // pointer stays valid as long as the store; the bytes never change after
  // the first successful call. A look-up never adds an entry.
  const std::vector<uint8_t>* Get(const char* name);

  // Number of registered files.
  size_t Count() const { return entries_.size(); }
  // Whether name is registered and already inflated.
  bool IsInflated(const char* name) const;

  // The picture decoded from the file named name (with its extension), kept
  // by LoadImageResource and LoadBitmapResource so that each file is decoded
  // and converted once; null when none is kept. Registering the name anew
  // drops both.
  const wxImage* KeptImage(const String& name) const;
  void KeepImage(const String& name, const wxImage& picture);
  const wxBitmap* KeptPicture(const String& name) const;
  void KeepPicture(const String& name, const wxBitmap& picture);

 private:
  std::unordered_map<String, ResourceEntry> entries_;
  std::unordered_map<String, wxImage> images_;
  std::unordered_map<String, wxBitmap> pictures_;
};

// Registers the nine embedded files of the launcher, in their fixed order:
// "LauncherConfig.xml", the seven "client_loading_app_*.png" pictures and
// "museosans_300.otf".
void RegisterEmbeddedResources(ResourceStore& store);

// The picture name + ".png" decoded as an image; invalid when the file is
// missing or does not decode (nothing is logged). Needs the PNG handler. The
// file is decoded at its first successful call; later calls return that same
// image (shared: callers change only copies). UI thread.
wxImage LoadImageResource(ResourceStore& store, const char* name);

// The picture name + ".png" decoded as a bitmap (LoadImageResource's image,
// converted); invalid when the file is
// missing or does not decode (nothing is logged). Needs the PNG handler
// (RegisterImageHandlers). The file is decoded at its first successful call;
// later calls return that same bitmap (the toolkit's shared copy: drawing
// into it, through a memory device context, unshares it first). UI thread.
wxBitmap LoadBitmapResource(ResourceStore& store, const char* name);

// Registers the toolkit's PNG image handler once (wxGTK installs only BMP by
// default). UI thread.
void RegisterImageHandlers();

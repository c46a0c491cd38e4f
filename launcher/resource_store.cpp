#include "launcher/resource_store.h"

#include <algorithm>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <zlib.h>

#include "launcher/resource_store_embedded.h"

namespace {

constexpr size_t kChunk = 4096;

// Inflates one complete zlib stream. False on any error or when the stream
// ends early: zlib then makes no progress although the end was not reached.
bool InflateStream(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  z_stream zs{};
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  // Window bits 0: the window size comes from the stream's header.
  if (inflateInit2(&zs, 0) != Z_OK) return false;
  out.clear();
  out.reserve(kChunk);
  uint8_t chunk[kChunk];
  bool ok = false;
  for (;;) {
    zs.next_out = chunk;
    zs.avail_out = kChunk;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = kChunk - zs.avail_out;
    if (out.size() + produced > out.capacity()) out.reserve(std::max(out.capacity() * 2, out.size() + produced));
    out.insert(out.end(), chunk, chunk + produced);
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    // Z_BUF_ERROR with room left means the input ran out before the end.
    if (rc != Z_OK || (produced == 0 && zs.avail_in == 0)) break;
  }
  inflateEnd(&zs);
  if (!ok) std::vector<uint8_t>().swap(out);
  return ok;
}

}  // namespace

void ResourceStore::Register(const String& name, const uint8_t* stream, size_t size) {
  ResourceEntry& e = entries_[name];
  e.data.assign(stream, stream + size);
  e.inflated = false;
  images_.erase(name);
  pictures_.erase(name);
}

const std::vector<uint8_t>* ResourceStore::Get(const char* name) {
  if (name == nullptr) return nullptr;
  auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  ResourceEntry& e = it->second;
  if (e.inflated) return &e.data;
  std::vector<uint8_t> out;
  if (!InflateStream(e.data, out)) return nullptr;  // keeps the compressed copy
  e.data.swap(out);
  e.inflated = true;
  return &e.data;
}

bool ResourceStore::IsInflated(const char* name) const {
  auto it = entries_.find(name);
  return it != entries_.end() && it->second.inflated;
}

const wxImage* ResourceStore::KeptImage(const String& name) const {
  auto it = images_.find(name);
  return it == images_.end() ? nullptr : &it->second;
}

void ResourceStore::KeepImage(const String& name, const wxImage& picture) { images_[name] = picture; }

const wxBitmap* ResourceStore::KeptPicture(const String& name) const {
  auto it = pictures_.find(name);
  return it == pictures_.end() ? nullptr : &it->second;
}

void ResourceStore::KeepPicture(const String& name, const wxBitmap& picture) { pictures_[name] = picture; }

void RegisterEmbeddedResources(ResourceStore& store) {
  for (size_t i = 0; i < kEmbeddedFileCount; ++i)
    store.Register(kEmbeddedFiles[i].name, kEmbeddedFiles[i].stream, kEmbeddedFiles[i].size);
}

wxImage LoadImageResource(ResourceStore& store, const char* name) {
  String file = String(name ? name : "") + ".png";
  // The splash cuts several pictures out of one file (the shadow strips, the
  // button states): it is decoded once.
  if (const wxImage* kept = store.KeptImage(file)) return *kept;
  const std::vector<uint8_t>* bytes = store.Get(file.c_str());
  if (bytes == nullptr) return wxImage();
  // A picture that does not decode must not pop up a log window. The switch
  // is the global one on the UI thread and the calling thread's own elsewhere.
  bool previous = wxLog::EnableLogging(false);
  wxMemoryInputStream in(bytes->data(), bytes->size());
  wxImage image(in, wxBITMAP_TYPE_PNG);
  wxLog::EnableLogging(previous);
  if (image.IsOk()) store.KeepImage(file, image);
  return image;
}

wxBitmap LoadBitmapResource(ResourceStore& store, const char* name) {
  String file = String(name ? name : "") + ".png";
  if (const wxBitmap* kept = store.KeptPicture(file)) return *kept;
  const wxImage image = LoadImageResource(store, name);
  if (!image.IsOk()) return wxBitmap();
  // As the toolkit makes a bitmap from PNG data: from the decoded image.
  wxBitmap bitmap(image);
  if (bitmap.IsOk()) store.KeepPicture(file, bitmap);
  return bitmap;
}

void RegisterImageHandlers() {
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
}

// Owners of libheif objects, one each, released by their own libheif call.
// Not thread-safe; one owner at a time.
#pragma once

#include <libheif/heif.h>

#include <memory>

namespace tvl::imaging::heif {

struct ContextFree {
  void operator()(heif_context* p) const { heif_context_free(p); }
};
struct HandleFree {
  void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
};
struct ImageFree {
  void operator()(heif_image* p) const { heif_image_release(p); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
};

using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleFree>;
using ImagePtr = std::unique_ptr<heif_image, ImageFree>;
using OptionsPtr = std::unique_ptr<heif_decoding_options, OptionsFree>;

}  // namespace tvl::imaging::heif

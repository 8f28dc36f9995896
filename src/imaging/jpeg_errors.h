// libjpeg's error handling as the JPEG codec sets it up: fatal errors jump
// back to the setjmp of the decode, warnings are counted and the first kept.
// Every object with a destructor lives in the frame that calls setjmp and is
// created before it. Internal to the JPEG codec.
#pragma once

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>

namespace tvl::imaging::codec {

struct ErrorManager {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  char first_warning[JMSG_LENGTH_MAX];
  bool truncated;
};

inline void on_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

inline void on_message(j_common_ptr cinfo, int level) {
  constexpr int kEndOfImage = 0xD9;
  if (level >= 0) return;  // trace messages
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  // The data is cut short when the source runs dry, or when the entropy
  // data stops at the end-of-image marker (a cut file with an end marker
  // written after it). Stopping at any other marker, such as a restart
  // marker out of sequence, is damage libjpeg resynchronises past: the
  // picture is shown and the warning logged.
  const int code = cinfo->err->msg_code;
  const int marker = cinfo->is_decompressor ? reinterpret_cast<j_decompress_ptr>(cinfo)->unread_marker : 0;
  if (code == JWRN_JPEG_EOF || (code == JWRN_HIT_MARKER && marker == kEndOfImage)) err->truncated = true;
  if (cinfo->err->num_warnings++ == 0) (*cinfo->err->format_message)(cinfo, err->first_warning);
}

// Sets `err` up as the decompressor's error manager.
inline void use_error_manager(jpeg_decompress_struct& cinfo, ErrorManager& err) {
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error_exit;
  err.mgr.emit_message = on_message;
}

struct Destroy {
  jpeg_decompress_struct* cinfo;
  ~Destroy() { jpeg_destroy_decompress(cinfo); }
};

}  // namespace tvl::imaging::codec

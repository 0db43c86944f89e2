// libjpeg's error handling for our JPEG decoder and encoder: an error jumps back to the jump
// point the caller last set with setjmp(jump), and libjpeg's messages are dropped (failures
// show in the results). Callers keep no object with a destructor alive across libjpeg calls.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace lumetra::imaging::detail {

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;

  // Sets up the handlers; the result goes into the codec's `err`.
  jpeg_error_mgr* install() {
    jpeg_std_error(&pub);
    pub.error_exit = [](j_common_ptr cinfo) {
      std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
    };
    pub.output_message = [](j_common_ptr /*cinfo*/) {};
    return &pub;
  }
};

}  // namespace lumetra::imaging::detail

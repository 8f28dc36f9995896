/* A stand-in for an ONNX Runtime library older than the program's headers:
   its API base answers no table for the asked-for version. */
#include <onnxruntime_c_api.h>

static const OrtApi* get_api(uint32_t version) {
  (void)version;
  return NULL;
}

static const char* version_string(void) { return "1.10.0"; }

static const OrtApiBase api_base = {get_api, version_string};

const OrtApiBase* OrtGetApiBase(void) { return &api_base; }

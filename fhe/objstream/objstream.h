// The self-describing object stream: integer and text encodings, type descriptions,
// the process's type numbering, the writer and the reader.
#pragma once

#include "fhe/objstream/definition.h"
#include "fhe/objstream/encoding.h"
#include "fhe/objstream/reader.h"
#include "fhe/objstream/registry.h"
#include "fhe/objstream/type.h"
#include "fhe/objstream/writer.h"

// The structs package: the generic containers whose byte forms are the byte layout of
// every lattice object, and the buffer pools.
//
//  - Vector<T>, Matrix<T> (vector.h, matrix.h): std::vector-based, word or object elements.
//  - Map<K, T> (map.h): 64-bit keys to owned values, in ascending key order.
//  - contracts.h: the element contracts as concepts; serializable.h: the shared
//    stream overloads and MarshalBinary/UnmarshalBinary.
//  - BufferPool, SyncPool, NewSyncPoolUint64 (pool.h).
#pragma once

#include "lattice/utils/structs/contracts.h"
#include "lattice/utils/structs/map.h"
#include "lattice/utils/structs/matrix.h"
#include "lattice/utils/structs/pool.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/structs/vector.h"

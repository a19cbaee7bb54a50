// The umbrella header stands on its own, and the element contracts are enforced at
// compile time: an operation whose contract the element lacks does not exist.
#include "lattice/utils/structs/structs.h"

#include "lattice/utils/structs/pair_element_test.h"

namespace lattice::structs {
namespace {

using testing::Pair;
struct Opaque {};

static_assert(BinarySizer<Vector<Pair>> && CopyNewer<Vector<Pair>> && Equatable<Vector<Pair>> &&
              WriterTo<Vector<Pair>> && ReaderFrom<Vector<Pair>>);
static_assert(WriterTo<Matrix<Vector<Pair>>> && ReaderFrom<Matrix<double>>);
static_assert(!WriterTo<Vector<Opaque>> && !ReaderFrom<Vector<Opaque>> && !BinarySizer<Vector<Opaque>> &&
              !Equatable<Matrix<Opaque>> && !CopyNewer<Matrix<Opaque>>);
static_assert(!WriterTo<Vector<bool>>, "bool is not a word kind");
static_assert(WriterTo<Map<uint64_t, Pair>> && ReaderFrom<Map<uint64_t, Pair>>);
static_assert(!Equatable<Map<uint64_t, Pair>>, "maps have no Equal");
static_assert(!WriterTo<Map<uint64_t, Opaque>>);

}  // namespace
}  // namespace lattice::structs

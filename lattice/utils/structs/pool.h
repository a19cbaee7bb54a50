// Buffer pools: the pool contract and its concurrency-safe implementation.
#pragma once

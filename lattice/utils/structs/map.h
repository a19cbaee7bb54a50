// Map<K, T>
#pragma once

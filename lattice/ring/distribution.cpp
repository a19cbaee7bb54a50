/*
 * Writes distribution parameters as JSON and reads them back from parsed JSON or from text. Each
 * MarshalJSON builds its text by hand, with a Type tag followed by the kind's fields, and leaves
 * out float fields that are zero. parametersFromMap dispatches on Type, reads numbers through
 * getFloatFromMap and getIntFromMap under round to nearest, checks the values, and returns a
 * shared const parameter object. Equal holds only between objects of the same dynamic kind.
 * DistributionTypeName names a kind for messages and falls back to the demangled dynamic type for
 * kinds it does not know.
 */
#include "lattice/ring/distribution.h"

#include "lattice/ring/gaussian_sampler.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

#include "lattice/utils/fp_env.h"

namespace lattice::ring {

// JSON has no literal for NaN or infinity, so those values become an error. to_chars with no
// format gives the shortest text that reads back to the same double.
Result<std::string> formatJSONFloat(double v) {
  if (!std::isfinite(v)) {
    return Unexpected(Errorf("json: unsupported value: %g", v));
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

namespace {

// Appends ,"name":value unless value is zero.
Error appendFloatField(std::string& out, const char* name, double value) {
  // -0.0 also compares equal to 0, so it is omitted as well.
  if (value == 0) return {};
  auto text = formatJSONFloat(value);
  if (!text) return text.error();
  out += ",\"";
  out += name;
  out += "\":";
  out += *text;
  return {};
}

template <typename Kind>
bool sameKindEqual(const Kind& self, const DistributionParameters& other) {
  // The cast gives null for any other kind, so objects of different kinds compare unequal without
  // their fields being looked at.
  auto* o = dynamic_cast<const Kind*>(&other);
  return o != nullptr && self == *o;
}

std::vector<uint8_t> toBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

Result<std::vector<uint8_t>> DiscreteGaussian::MarshalJSON() const {
  std::string out = "{\"Type\":\"DiscreteGaussian\"";
  if (Error err = appendFloatField(out, "Sigma", Sigma)) return Unexpected(err);
  if (Error err = appendFloatField(out, "Bound", Bound)) return Unexpected(err);
  out += '}';
  return toBytes(out);
}

Result<std::vector<uint8_t>> Ternary::MarshalJSON() const {
  std::string out = "{\"Type\":\"Ternary\"";
  if (Error err = appendFloatField(out, "P", P)) return Unexpected(err);
  // H is written as an integer and only when nonzero, matching the reader's rule that exactly one
  // of P and H is nonzero.
  if (H != 0) out += ",\"H\":" + std::to_string(H);
  out += '}';
  return toBytes(out);
}

Result<std::vector<uint8_t>> Uniform::MarshalJSON() const { return toBytes("{\"Type\":\"Uniform\"}"); }

Result<std::vector<uint8_t>> CenteredBinomial::MarshalJSON() const {
  // Eta is written even when it is 0, unlike the float fields.
  return toBytes("{\"Type\":\"CenteredBinomial\",\"Eta\":" + std::to_string(Eta) + "}");
}

bool DiscreteGaussian::Equal(const DistributionParameters& other) const { return sameKindEqual(*this, other); }
bool Ternary::Equal(const DistributionParameters& other) const { return sameKindEqual(*this, other); }
bool Uniform::Equal(const DistributionParameters& other) const { return sameKindEqual(*this, other); }
bool CenteredBinomial::Equal(const DistributionParameters& other) const { return sameKindEqual(*this, other); }

std::string DistributionTypeName(const DistributionParameters* X) {
  if (X == nullptr) return "<nil>";
  // The first kind whose cast succeeds names the object, so an object derived from a known kind
  // reports that kind's name.
  if (dynamic_cast<const DiscreteGaussian*>(X)) return std::string(TypeName<DiscreteGaussian>());
  if (dynamic_cast<const Ternary*>(X)) return std::string(TypeName<Ternary>());
  if (dynamic_cast<const Uniform*>(X)) return std::string(TypeName<Uniform>());
  if (dynamic_cast<const CenteredBinomial*>(X)) return std::string(TypeName<CenteredBinomial>());
  const char* mangled = typeid(*X).name();
  int status = 0;
  // __cxa_demangle allocates the result with malloc, hence the free below. On failure the mangled
  // name is used instead, and freeing a null pointer does nothing.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
  std::free(demangled);
  return name;
}

template <typename Json>
Result<double> getFloatFromMap(const Json& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return Unexpected(Errorf("map specifies no value for %s", key.c_str()));
  if (!it->is_number()) {
    return Unexpected(Errorf("value for key %s in map should be of type float", key.c_str()));
  }
  // An integer beyond 2^53 converts as round to nearest converts it.
  const fpenv::NearestScope nearest;
  return it->template get<double>();
}

template <typename Json>
Result<int64_t> getIntFromMap(const Json& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return Unexpected(Errorf("map specifies no value for %s", key.c_str()));
  if (!it->is_number()) {
    return Unexpected(Errorf("value for key %s in map should be an integer", key.c_str()));
  }
  // Every number counts as a 64-bit float (as round to nearest converts it), truncated
  // toward zero.
  const fpenv::NearestScope nearest;
  // Fractions truncate toward zero: 3.9 gives 3 and -3.9 gives -3.
  double v = std::trunc(it->template get<double>());
  // -2^63 is allowed and 2^63 is not, since it does not fit in int64_t. The integer
  // 9223372036854775807 rounds to 2^63 as a double and is rejected here.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
    return Unexpected(Errorf("value for key %s in map is out of the range of a 64-bit integer", key.c_str()));
  }
  return static_cast<int64_t>(v);
}

namespace {

// Numbers read (integers taken as floats among them) as round to nearest reads them.
template <typename Json>
Result<std::shared_ptr<const DistributionParameters>> parametersFromMap(const Json& distDef) {
  const fpenv::TextScope text;
  if (!distDef.is_object()) {
    return Unexpected(Errorf("distribution should be a JSON object but is a JSON %s", distDef.type_name()));
  }
  auto typeIt = distDef.find("Type");
  if (typeIt == distDef.end()) return Unexpected(Errorf("map specifies no distribution type"));
  if (!typeIt->is_string()) return Unexpected(Errorf("value for key Type of map should be of type string"));
  // get_ref reads the stored string without copying it.
  const std::string& type = typeIt->template get_ref<const std::string&>();

  if (type == "Ternary") {
    double p = 0;
    int64_t h = 0;
    // set counts nonzero fields. An absent field and an explicit zero both count as unset, so
    // {"P":0.5,"H":0} is accepted.
    int set = 0;
    if (distDef.contains("P")) {
      auto v = getFloatFromMap(distDef, "P");
      if (!v) return Unexpected(v.error().Wrapf("unable to parse ternary parameters P: %w"));
      p = *v;
      if (p != 0) set++;
    }
    if (distDef.contains("H")) {
      auto v = getIntFromMap(distDef, "H");
      if (!v) return Unexpected(v.error().Wrapf("unable to parse ternary parameters H: %w"));
      h = *v;
      if (h != 0) set++;
    }
    if (set != 1) return Unexpected(Errorf("exactly one of the fields P or H need to be set"));
    return std::make_shared<const Ternary>(p, h);
  }
  if (type == "Uniform") {
    return std::make_shared<const Uniform>();
  }
  if (type == "DiscreteGaussian") {
    auto sigma = getFloatFromMap(distDef, "Sigma");
    // Sigma and Bound errors are passed on unwrapped, while the Ternary errors above get a prefix.
    if (!sigma) return Unexpected(sigma.error());
    auto bound = getFloatFromMap(distDef, "Bound");
    if (!bound) return Unexpected(bound.error());
    auto g = std::make_shared<const DiscreteGaussian>(*sigma, *bound);
    // The constructed object goes through CheckDiscreteGaussian before it is returned.
    if (Error err = CheckDiscreteGaussian(*g)) return Unexpected(err);
    return g;
  }
  if (type == "CenteredBinomial") {
    auto eta = getIntFromMap(distDef, "Eta");
    if (!eta) return Unexpected(eta.error());
    // Eta is checked after truncation, so 16.9 reads as 16 and is accepted.
    if (*eta < 1 || *eta > 16) {
      return Unexpected(Errorf("CenteredBinomial Eta must be in [1, 16], got %lld", static_cast<long long>(*eta)));
    }
    return std::make_shared<const CenteredBinomial>(*eta);
  }
  return Unexpected(Errorf("distribution type %s does not exist", type.c_str()));
}

}  // namespace

// Explicit instantiations for both JSON kinds, so callers in other files can use these templates
// without seeing their definitions.
template Result<double> getFloatFromMap(const nlohmann::json&, const std::string&);
template Result<double> getFloatFromMap(const nlohmann::ordered_json&, const std::string&);
template Result<int64_t> getIntFromMap(const nlohmann::json&, const std::string&);
template Result<int64_t> getIntFromMap(const nlohmann::ordered_json&, const std::string&);

Result<std::shared_ptr<const DistributionParameters>> ParametersFromMap(const nlohmann::json& distDef) {
  return parametersFromMap(distDef);
}

Result<std::shared_ptr<const DistributionParameters>> ParametersFromMap(const nlohmann::ordered_json& distDef) {
  return parametersFromMap(distDef);
}

Result<std::shared_ptr<const DistributionParameters>> ParametersFromJSON(std::string_view text) {
  const fpenv::TextScope numbers;
  // With exceptions turned off, malformed text yields a discarded value instead of a throw, and it
  // is reported as an error below.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Unexpected(Errorf("invalid JSON text for a distribution"));
  return ParametersFromMap(j);
}

}  // namespace lattice::ring

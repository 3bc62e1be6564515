#include "app/soundpack_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "support/file_io.hpp"
#include "support/json/strict_json.hpp"
#include "support/os_error.hpp"

namespace vorpell::app {
namespace {

// The settings file's reading rules: no byte-order mark; no depth limit, since the reader keeps
// one counter for a skipped value, however deep; repeats of the record's own fields are refused
// by the reader itself; a syntax error keeps the library's own text and position.
const json::Options kReadOptions = [] {
  json::Options options;
  options.depth.max = 0;
  options.syntax_errors = json::SyntaxErrors::Library;
  return options;
}();

// The value nearest to `d` among 32-bit floats; beyond the float range that is an infinity.
// Written out because a narrowing conversion of an out-of-range double is undefined behaviour.
float nearest_float(double d) {
  // Halfway between the largest float and 2^128: from here on, rounding to nearest overflows.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// Converts the number's own text, so a decimal is rounded once, straight to a float.
float float_from_text(std::string_view text, double parsed) {
  float value = 0.0F;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size()) return value;
  return nearest_float(parsed);
}

// A whole float is named as `2`.
constexpr json::FloatStyle kFloats = json::FloatStyle::Plain;

// Reads the record event by event, so that a repeated field is refused and every refusal names
// where it was found.
class ConfigReader final : public json::SaxReader {
 public:
  SoundpackConfig take() && { return std::move(config_); }

  bool null() override { return scalar(Scalar{Kind::Null, std::string(json::kNullDescription)}); }
  bool boolean(bool value) override {
    return scalar(Scalar{Kind::Other, json::describe_boolean(value)});
  }
  bool number_integer(number_integer_t value) override {
    return scalar(
        Scalar{Kind::Number, json::describe_signed(value), {}, static_cast<float>(value)});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar(
        Scalar{Kind::Number, json::describe_unsigned(value), {}, static_cast<float>(value)});
  }
  bool number_float(number_float_t value, const string_t& text) override {
    return scalar(Scalar{
        Kind::Number, json::describe_float(value, kFloats), {}, float_from_text(text, value)});
  }
  bool string(string_t& value) override {
    return scalar(Scalar{Kind::String, json::describe_string(value), value});
  }
  bool binary(binary_t& /*value*/) override { return fail("invalid type: binary"); }

  bool start_object(std::size_t /*size*/) override { return open(Open::Object); }
  bool start_array(std::size_t /*size*/) override { return open(Open::Array); }
  bool key(string_t& name) override;
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

 private:
  enum class Kind { Null, Number, String, Other };
  struct Scalar {
    Kind kind;
    std::string description;
    std::string text{};
    float number = 0.0F;
  };
  enum class Open { Object, Array };

  // Where the reader is: one frame per open object or array that matters to the record.
  enum class Frame { ConfigObject, ConfigArray, Sounds, OptionObject, OptionArray };
  // What the next value is for.
  enum class Slot { Root, Volume, Sounds, CurrentSound, Option, Name, Value, Skip, Done };

  struct State {
    Frame frame;
    std::size_t count = 0;  // elements seen in an array
    bool seen_volume = false, seen_sounds = false, seen_current = false;
    bool seen_name = false, seen_value = false;
    Slot next = Slot::Done;  // in an object: the slot of the value after the last key
  };

  bool invalid_type(std::string_view found, std::string_view expected) {
    return fail(json::invalid_type(found, expected));
  }

  // The slot the next value fills, from the innermost frame.
  Slot current_slot() {
    if (skip_depth_ > 0) return Slot::Skip;
    if (stack_.empty()) return done_ ? Slot::Done : Slot::Root;
    State& top = stack_.back();
    switch (top.frame) {
      case Frame::ConfigObject:
      case Frame::OptionObject:
        return top.next;
      case Frame::ConfigArray:
        switch (top.count) {
          case 0:
            return Slot::Volume;
          case 1:
            return Slot::Sounds;
          case 2:
            return Slot::CurrentSound;
          default:
            return Slot::Done;
        }
      case Frame::Sounds:
        return Slot::Option;
      case Frame::OptionArray:
        return top.count == 0 ? Slot::Name : (top.count == 1 ? Slot::Value : Slot::Done);
    }
    return Slot::Done;
  }

  // Called once a value in the innermost frame is complete.
  void value_done() {
    if (stack_.empty()) {
      done_ = true;
      return;
    }
    State& top = stack_.back();
    ++top.count;
    top.next = Slot::Done;
  }

  bool too_long() { return fail(json::too_many_elements(stack_.back().count + 1)); }

  bool scalar(const Scalar& value) {
    const Slot slot = current_slot();
    switch (slot) {
      case Slot::Skip:
        if (skip_depth_ == 0) value_done();
        return true;
      case Slot::Root:
        return invalid_type(value.description, "struct SoundpackConfig");
      case Slot::Volume:
        if (value.kind != Kind::Number) return invalid_type(value.description, "f32");
        config_.volume = value.number;
        break;
      case Slot::Sounds:
        return invalid_type(value.description, "a sequence");
      case Slot::CurrentSound:
        if (value.kind == Kind::Null) {
          config_.current_sound.reset();
        } else if (value.kind == Kind::String) {
          config_.current_sound = value.text;
        } else {
          return invalid_type(value.description, "a string");
        }
        break;
      case Slot::Option:
        return invalid_type(value.description, "struct SoundOption");
      case Slot::Name:
      case Slot::Value:
        if (value.kind != Kind::String) return invalid_type(value.description, "a string");
        (slot == Slot::Name ? option_.name : option_.value) = value.text;
        break;
      case Slot::Done:
        return too_long();
    }
    value_done();
    return true;
  }

  bool open(Open kind) {
    const std::string_view description =
        kind == Open::Object ? json::kMapDescription : json::kSequenceDescription;
    const Slot slot = current_slot();
    switch (slot) {
      case Slot::Skip:
        ++skip_depth_;
        return true;
      case Slot::Root:
        stack_.push_back(State{kind == Open::Object ? Frame::ConfigObject : Frame::ConfigArray});
        return true;
      case Slot::Sounds:
        if (kind != Open::Array) return invalid_type(description, "a sequence");
        stack_.push_back(State{Frame::Sounds});
        return true;
      case Slot::Option:
        option_ = SoundOption{};
        stack_.push_back(State{kind == Open::Object ? Frame::OptionObject : Frame::OptionArray});
        return true;
      case Slot::Volume:
        return invalid_type(description, "f32");
      case Slot::CurrentSound:
      case Slot::Name:
      case Slot::Value:
        return invalid_type(description, "a string");
      case Slot::Done:
        return too_long();
    }
    return false;
  }

  bool close() {
    if (skip_depth_ > 0) {
      if (--skip_depth_ == 0) value_done();
      return true;
    }
    const State top = stack_.back();
    stack_.pop_back();
    switch (top.frame) {
      case Frame::OptionObject:
        if (!top.seen_name) return fail(json::missing_field("name"));
        if (!top.seen_value) return fail(json::missing_field("value"));
        config_.sounds.push_back(std::move(option_));
        break;
      case Frame::OptionArray:
        if (top.count < 2) {
          return fail(json::invalid_length(top.count, "struct SoundOption with 2 elements"));
        }
        config_.sounds.push_back(std::move(option_));
        break;
      case Frame::ConfigObject:
      case Frame::ConfigArray:
      case Frame::Sounds:
        break;
    }
    value_done();
    return true;
  }

  bool duplicate(std::string_view name) { return fail(json::duplicate_field(name)); }

  SoundpackConfig config_;
  SoundOption option_;
  std::vector<State> stack_;
  std::size_t skip_depth_ = 0;
  bool done_ = false;
};

bool ConfigReader::key(string_t& name) {
  if (skip_depth_ > 0) return true;
  State& top = stack_.back();
  const auto take = [&](bool& seen, Slot slot) {
    if (seen) return duplicate(name);
    seen = true;
    top.next = slot;
    return true;
  };
  if (top.frame == Frame::ConfigObject) {
    if (name == "volume") return take(top.seen_volume, Slot::Volume);
    if (name == "sounds") return take(top.seen_sounds, Slot::Sounds);
    if (name == "currentSound") return take(top.seen_current, Slot::CurrentSound);
  } else {
    if (name == "name") return take(top.seen_name, Slot::Name);
    if (name == "value") return take(top.seen_value, Slot::Value);
  }
  // Anything else is skipped along with its value, however deep that value is.
  top.next = Slot::Skip;
  return true;
}

}  // namespace

Result<SoundpackConfig> parse_soundpack_config(std::string_view text) {
  ConfigReader reader;
  VORPELL_TRY(json::read_sax(text, kReadOptions, reader));
  return std::move(reader).take();
}

LoadedSettings load_settings(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
    return {};
  }
  auto text = read_whole_file(path, kSettingsFileMaxBytes);
  if (!text.ok()) return {{}, true};
  auto config = parse_soundpack_config(*text);
  if (!config.ok()) return {{}, true};
  return {std::move(config).value(), false};
}

SoundpackConfig load_settings_or_default(const std::filesystem::path& path) {
  return load_settings(path).config;
}

std::filesystem::path settings_backup_path(const std::filesystem::path& path) {
  std::filesystem::path backup = path;
  backup += ".bak";
  return backup;
}

Status keep_settings_backup(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const fs::path backup = settings_backup_path(path);
  fs::path staged = backup;
  staged += ".tmp";
  std::error_code ec;
  // Gone since it was found unreadable: nothing is left to lose.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return {};
  fs::remove(staged, ec);
  // A second name for the same bytes costs nothing and is as safe on the disk as the file
  // itself; where the file system has no hard links, a copy.
  fs::create_hard_link(path, staged, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(path, staged, fs::copy_options::overwrite_existing, ec);
  }
  if (!ec) fs::rename(staged, backup, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    return os_error(ec);
  }
  const std::u8string shown = backup.u8string();
  fmt::print(stderr, "the settings file could not be read and is kept as {}\n",
             std::string_view(reinterpret_cast<const char*>(shown.data()), shown.size()));
  return {};
}

namespace {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string volume_text(float volume) {
  if (!std::isfinite(volume)) return "null";
  // fmt writes the shortest text that reads back as the same float; a whole number gets ".0"
  // so the value stays recognisably fractional.
  std::string text = fmt::format("{}", volume);
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string serialize_soundpack_config(const SoundpackConfig& config) {
  std::string out = "{\n  \"volume\": ";
  out += volume_text(config.volume);
  out += ",\n  \"sounds\": ";
  if (config.sounds.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < config.sounds.size(); ++i) {
      out += "    {\n      \"name\": ";
      append_json_string(out, config.sounds[i].name);
      out += ",\n      \"value\": ";
      append_json_string(out, config.sounds[i].value);
      out += i + 1 < config.sounds.size() ? "\n    },\n" : "\n    }\n";
    }
    out += "  ]";
  }
  out += ",\n  \"currentSound\": ";
  if (config.current_sound) {
    append_json_string(out, *config.current_sound);
  } else {
    out += "null";
  }
  out += "\n}";
  return out;
}

Status save_soundpack_config(const SoundpackConfig& config, const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return os_error(ec);
  }
  std::filesystem::path temporary = path;
  temporary.replace_extension("json.tmp");
  // A temporary file that could not be renamed stays, holding the settings that were not saved.
  if (const auto failed = replace_file_contents(path, serialize_soundpack_config(config), temporary,
                                                TemporaryOnFailure::kKeep)) {
    return os_error(failed->code);
  }
  return {};
}

}  // namespace vorpell::app

/*
 * Setters, the load hook and destructors write plain text lines into one shared journal, which
 * tests compare to see what was called and in which order. The class descriptions tie names to
 * these setters, events, handlers and fields, and registerTestClasses() has to hand them to the
 * registry before a test can rely on a class being found by name. Nothing here empties the
 * journal, so a test that compares the whole of it has to clear it first.
 */
#pragma once

// Small components that record what the component model and the
// description reader do to them.

#include <string>
#include <vector>

#include "platform/vcl/component.h"
#include "platform/winapi/winapi.h"

namespace vcl_test {

// Everything that happened, in order, across all recorders of a test.
inline std::vector<std::string>& journal() {
  // A local static in an inline function is one object for the whole program, so entries written
  // from different source files land in the same list.
  static std::vector<std::string> entries;
  return entries;
}

class TRecorder : public vcl::TComponent {
 public:
  explicit TRecorder(vcl::TComponent* Owner) : TComponent(Owner) {}
  // Name() is still usable here because the TComponent part is destroyed after this body.
  ~TRecorder() override { journal().push_back("destroy " + Name()); }

  static const vcl::TClassInfo& StaticClassInfo() {
    static const vcl::TClassInfo info =
        vcl::TClassBuilder<TRecorder>("TRecorder", &TComponent::StaticClassInfo())
            .Factory()
            .Property("Count", &TRecorder::SetCount)
            .Property("Title", &TRecorder::SetTitle)
            .Property("Text", &TRecorder::SetText)
            .Property("Enabled", &TRecorder::SetEnabled)
            .Property("Font.Name", &TRecorder::SetFontName)
            .Property("Lines", [](TRecorder& r, const vcl::TValue& v) { r.Lines = v.AsStrings(); })
            .Property("Panels",
                      [](TRecorder& r, const vcl::TValue& v) {
                        for (const auto& item : v.AsCollection()) {
                          // Item boundaries are not recorded: two items with one property each
                          // leave the same entries as one item with two.
                          for (const auto& p : item.Properties) {
                            r.note(p.Name + "=" + p.value().Describe());
                          }
                        }
                      })
            .Event("OnPing", &TRecorder::OnPing)
            .Event("OnNumber", &TRecorder::OnNumber)
            .Build();
    return info;
  }
  const vcl::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  void SetCount(std::int32_t v) { note("Count=" + std::to_string(v)); }
  void SetTitle(const std::string& v) { note("Title=" + v); }
  void SetText(const std::u16string& v) {
    // The journal holds narrow strings, so the UTF-16 value is kept in the field and the entry
    // says just that it was set.
    Text = v;
    note("Text");
  }
  void SetEnabled(bool v) { note(std::string("Enabled=") + (v ? "true" : "false")); }
  void SetFontName(const std::string& v) { note("Font.Name=" + v); }

  void Loaded() override { journal().push_back("loaded " + Name()); }
  // Stored without a journal entry; the pointer is not owned.
  void SetParentComponent(vcl::TComponent* parent) override { Parent = parent; }

  std::function<void()> OnPing;
  std::function<void(std::int32_t)> OnNumber;
  std::u16string Text;
  std::vector<std::u16string> Lines;
  vcl::TComponent* Parent = nullptr;

 private:
  void note(const std::string& what) {
    // A Count of 3 set on "A" while loading reads "A.Count=3 (loading)"; the same call later has
    // no suffix.
    journal().push_back(Name() + "." + what + (Loading() ? " (loading)" : ""));
  }
};

// A root that publishes handlers.
class TRoot : public TRecorder {
 public:
  explicit TRoot(vcl::TComponent* Owner = nullptr) : TRecorder(Owner) {}
  // Runs before ~TRecorder, so whatever DestroyComponents() journals comes ahead of this root's
  // own "destroy" entry, and Child and Other still exist meanwhile.
  ~TRoot() override { DestroyComponents(); }

  static const vcl::TClassInfo& StaticClassInfo() {
    static const vcl::TClassInfo info =
        vcl::TClassBuilder<TRoot>("TRoot", &TRecorder::StaticClassInfo())
            .Method("Pinged", &TRoot::Pinged)
            .Method("GotNumber", &TRoot::GotNumber)
            .Field("Child", &TRoot::Child)
            .Field("Other", &TRoot::Other)
            .Build();
    return info;
  }
  const vcl::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  void Pinged() { journal().push_back("Pinged"); }
  void GotNumber(std::int32_t n) { journal().push_back("GotNumber " + std::to_string(n)); }

  TRecorder* Child = nullptr;  // published fields, filled by name
  TRoot* Other = nullptr;
};

inline void registerTestClasses() {
  vcl::RegisterClass(TRecorder::StaticClassInfo());
  vcl::RegisterClass(TRoot::StaticClassInfo());
}

}  // namespace vcl_test

/*
 * Applies a parsed description tree to a live root component in one recursive walk: each nested
 * component is created, registered, given its parent and filled with its properties before its own
 * children follow. Owned names, fields and event handlers are all looked up on the root, whatever
 * the nesting depth. Everything stays in the loading state until the whole tree is applied. Errors
 * found here carry the line of the object or property concerned.
 */
#include <exception>

#include "platform/vcl/description.h"

namespace vcl {
namespace {

class Loader {
 public:
  explicit Loader(TComponent& root) : m_root(root) {}
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // A load that fails midway still takes every component out of the loading
  // state; Loaded() runs only after a complete read.
  ~Loader() {
    for (TComponent* c : m_loading) c->SetLoading(false);
  }

  void load(const TObjectNode& node) {
    if (node.ClassName != m_root.ClassInfo().Name()) {
      throw EReadError(node.Line, "the description is for class " + node.ClassName + ", not " +
                                      m_root.ClassInfo().Name());
    }
    m_root.SetName(node.Name);
    begin(m_root);
    applyObject(m_root, node);
    // Emptying m_loading first leaves the destructor nothing to do, even if a Loaded() call
    // throws. Two passes are needed so that no Loaded() runs while another component is still
    // marked as loading.
    std::vector<TComponent*> loaded;
    loaded.swap(m_loading);
    for (TComponent* c : loaded) c->SetLoading(false);
    for (TComponent* c : loaded) c->Loaded();
  }

 private:
  void begin(TComponent& component) {
    component.SetLoading(true);
    m_loading.push_back(&component);
  }

  void applyObject(TComponent& component, const TObjectNode& node) {
    // The parser files properties and children in separate lists, so an object's own properties
    // are all set before its first child is created, even if the text mixes them.
    for (const auto& assignment : node.Properties) apply(component, assignment);
    for (const auto& child : node.Children) createChild(component, child);
  }

  void createChild(TComponent& container, const TObjectNode& node) {
    const TClassInfo* cls = FindClass(node.ClassName);
    if (!cls || !cls->Creatable()) throw EReadError(node.Line, "unknown class " + node.ClassName);
    // Asked of the root rather than the container, because every loaded component is inserted
    // there.
    if (m_root.FindComponent(node.Name)) {
      throw EReadError(node.Line, "a component named " + node.Name + " already exists");
    }
    auto owned = cls->Create(&m_root);
    TComponent& child = *owned;
    // The root takes ownership before the steps below that can throw, so a failed load leaves the
    // child with its owner.
    m_root.InsertComponent(std::move(owned));
    child.SetName(node.Name);
    begin(child);
    // A matching field is optional; without one the component is still created and loaded.
    if (const TFieldInfo* field = m_root.ClassInfo().FindField(node.Name)) {
      if (!field->Set(m_root, child)) {
        throw EReadError(node.Line, "field " + node.Name + " of " + m_root.ClassInfo().Name() +
                                        " cannot hold a " + node.ClassName);
      }
    }
    child.SetParentComponent(&container);
    applyObject(child, node);
  }

  void apply(TComponent& component, const TPropertyAssignment& assignment) {
    const TClassInfo& cls = component.ClassInfo();
    const TPropertyInfo* property = cls.FindProperty(assignment.Name);
    if (!property) {
      throw EReadError(assignment.Line, cls.Name() + " has no property " + assignment.Name);
    }
    try {
      if (property->EventType) {
        bindEvent(component, *property, assignment);
      } else {
        property->SetValue(component, assignment.value());
      }
    } catch (const EReadError&) {
      throw;
    } catch (const std::exception& e) {
      throw EReadError(assignment.Line, "property " + assignment.Name + ": " + e.what());
    }
  }

  void bindEvent(TComponent& component, const TPropertyInfo& property,
                 const TPropertyAssignment& assignment) {
    const std::string& handler = assignment.value().AsIdent();
    const TMethodInfo* method = m_root.ClassInfo().FindMethod(handler);
    if (!method) {
      throw EReadError(assignment.Line, m_root.ClassInfo().Name() + " publishes no handler " +
                                            handler + " for " + assignment.Name);
    }
    std::any bound = method->Bind(m_root);
    // std::any does no conversions, so the handler's bound type must equal the event's type
    // exactly.
    if (bound.type() != *property.EventType) {
      throw EReadError(assignment.Line,
                       "handler " + handler + " does not fit event " + assignment.Name);
    }
    property.SetHandler(component, bound);
  }

  TComponent& m_root;
  std::vector<TComponent*> m_loading;
};

}  // namespace

void ApplyDescription(TComponent& root, const TObjectNode& description) {
  Loader(root).load(description);
}

void LoadDescription(TComponent& root, std::string_view text) {
  ApplyDescription(root, ParseDescription(text));
}

}  // namespace vcl

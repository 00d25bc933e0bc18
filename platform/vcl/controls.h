#pragma once

// The controls a window description places, each a thin wrapper over a Qt
// widget. Positions and sizes are the description's pixels at its
// PixelsPerInch; the form scales them to the screen once loaded, and lays
// out Align top/client/bottom again whenever it is resized. Qt stays behind
// this header: users see only the component model and wide text.

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/component.h"

class QObject;
class QWidget;

namespace vcl {

enum class TAlign { alNone, alTop, alBottom, alClient };

class TWinControl;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* Owner);
  ~TControl() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;

  QWidget* Widget() const { return m_widget.get(); }
  TWinControl* Parent() const { return m_parent; }
  void SetParentComponent(TComponent* Parent) override;

  int Left() const { return m_left; }
  int Top() const { return m_top; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  TAlign Align() const { return m_align; }
  int TabOrder() const { return m_tabOrder; }
  void SetLeft(std::int32_t v) { m_left = v; }
  void SetTop(std::int32_t v) { m_top = v; }
  void SetWidth(std::int32_t v) { m_width = v; }
  void SetHeight(std::int32_t v) { m_height = v; }
  void SetAlign(TAlign v) { m_align = v; }
  void SetTabOrder(std::int32_t v) { m_tabOrder = v; }

  // The form's scale is known: sizes kept inside the widget follow it.
  virtual void Rescale(double scale);
  // The width to place the control at, given its stored width scaled.
  virtual int PlacedWidth(int scaledWidth) const { return scaledWidth; }

 protected:
  // The widget, created by the derived control; the Qt parent is set when
  // the control is placed. Destroyed (children first) with the control.
  void SetWidget(std::unique_ptr<QWidget> widget);

 private:
  std::unique_ptr<QWidget> m_widget;
  TWinControl* m_parent = nullptr;
  int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
  TAlign m_align = TAlign::alNone;
  int m_tabOrder = -1;
};

// A control that holds controls.
class TWinControl : public TControl {
 public:
  using TControl::TControl;
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;

  const std::vector<TControl*>& Controls() const { return m_controls; }
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);

  // Places the children: aligned ones in creation order, the rest at their
  // scaled positions; then theirs.
  void AlignControls(double scale);
  // The widgets that take focus, in tab order, depth first.
  void CollectTabOrder(std::vector<QWidget*>& chain) const;

 private:
  std::vector<TControl*> m_controls;
};

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* Owner);
  ~TForm() override;
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;

  const std::u16string& Caption() const { return m_caption; }
  void SetCaption(const std::u16string& caption);
  void Show();
  void Close();
  double Scale() const { return m_scale; }
  void Relayout();

  TNotifyEvent OnCreate;

  void Loaded() override;

 protected:
  // Reads the form's description, then fires OnCreate. A derived form calls
  // it from its constructor, once its own class is complete.
  void ReadDescription(std::string_view text);

 private:
  std::u16string m_caption;
  int m_pixelsPerInch = 96;
  int m_clientWidth = 0, m_clientHeight = 0;
  int m_fontHeight = 0;
  std::string m_fontName;
  double m_scale = 1.0;
  std::unique_ptr<QObject> m_resizeWatcher;
};

class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* Owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;
  void SetCaption(const std::u16string& caption);
};

class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* Owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;
  void SetCaption(const std::u16string& caption);
  std::u16string Caption() const;
};

// A label sizes itself to its caption (the platform's AutoSize), so a
// caption in a wider font than the one it was laid out with is not cut.
class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* Owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;
  void SetCaption(const std::u16string& caption);
  std::u16string Caption() const;
  int PlacedWidth(int scaledWidth) const override;
};

class TButton : public TControl {
 public:
  explicit TButton(TComponent* Owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;
  void SetCaption(const std::u16string& caption);
  std::u16string Caption() const;
  void Click();  // as a press by the user

  TNotifyEvent OnClick;
};

// The Unicode single-line edit.
class TTntEdit : public TControl {
 public:
  explicit TTntEdit(TComponent* Owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;
  std::u16string Text() const;
  void SetText(const std::u16string& text);
};

// The Unicode multi-line memo: word wrap, Enter starts a new line, no
// scroll bars, editable. Its text is its lines joined by CR LF.
class TTntMemo : public TControl {
 public:
  explicit TTntMemo(TComponent* Owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;
  std::u16string Text() const;
  void SetText(const std::u16string& text);
  std::vector<std::u16string> Lines() const;
  void SetLines(const std::vector<std::u16string>& lines);
  void AddLine(const std::u16string& line);
  void Clear();
};

class TStatusBar : public TControl {
 public:
  explicit TStatusBar(TComponent* Owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override;
  int PanelCount() const;
  std::u16string PanelText(int index) const;
  void SetPanelText(int index, const std::u16string& text);
  void Rescale(double scale) override;

 private:
  void setPanels(const TValue& value);
  std::vector<std::unique_ptr<QWidget>> m_panels;
  std::vector<int> m_panelWidths;  // as stored
};

// Registers every control with the component model.
void RegisterControls();

}  // namespace vcl

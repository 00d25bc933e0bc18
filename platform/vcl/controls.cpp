/*
 * Wraps Qt widgets as components whose published properties are set by name from a window
 * description. Setters run while the description is read, and either store a number for later or
 * write straight into the widget; SetParentComponent then links a control to its container.
 * TForm::Loaded turns the stored numbers into a scale, a font and a window size, and AlignControls
 * places the tree of controls. Later resizes come back through an event filter to the same layout
 * code. Containers list their children by plain pointer, so a control must be destroyed while its
 * container still lives.
 */
#include "platform/vcl/controls.h"

#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/vcl/description.h"

namespace vcl {
namespace {

// The length is passed explicitly, so a NUL inside the text does not end it early.
QString toQString(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Copies code units one for one, so surrogate pairs and unpaired surrogates come through
// unchanged.
std::u16string fromQString(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                        static_cast<std::size_t>(s.size()));
}

// Rounds to the nearest pixel, halves away from zero: 10 at scale 1.25 is 12.5 and gives 13, while
// 13 gives 16.25 and so 16.
int scaled(int v, double scale) { return static_cast<int>(std::lround(v * scale)); }

// An alignment the layout code has no case for stops the load with an error instead of being
// placed wrongly.
TAlign alignOf(const TValue& v) {
  const std::string& name = v.AsIdent();
  if (name == "alNone") return TAlign::alNone;
  if (name == "alTop") return TAlign::alTop;
  if (name == "alBottom") return TAlign::alBottom;
  if (name == "alClient") return TAlign::alClient;
  throw EValueError("Align " + name + " is not supported (alNone, alTop, alBottom, alClient)");
}

// Properties a description may carry that have no effect here: colours and
// fonts follow the platform's look. Their values are still checked.
void ignoreInteger(TComponent&, const TValue& v) { v.AsInteger(); }
void ignoreIdent(TComponent&, const TValue& v) { v.AsIdent(); }

// Re-runs the form's layout when Qt resizes the form's widget.
class ResizeWatcher : public QObject {
 public:
  explicit ResizeWatcher(TForm& form) : m_form(form) {}
  // Qt delivers the resize event after the widget has its new geometry, so the layout reads the
  // new size. Returning false lets the widget handle the event as well.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) m_form.Relayout();
    return false;
  }

 private:
  // Not owned: the form owns the watcher and must outlive it.
  TForm& m_form;
};

}  // namespace

// TControl

TControl::TControl(TComponent* Owner) : TComponent(Owner) {}

// Takes the control out of its container's list, which would otherwise keep a dangling pointer for
// the next layout. The container must still be alive at this point.
TControl::~TControl() {
  if (m_parent) m_parent->RemoveControl(this);
}

// Each class pairs a static accessor, usable without an instance and as the parent link of derived
// classes, with a virtual one that gives the metadata of the object's real class. The setters cast
// to T without a check, so they must be applied to objects of that class.
const TClassInfo& TControl::StaticClassInfo() {
  using T = TControl;
  // Built on the first call and kept for the rest of the program, so pointers to it as a parent
  // stay valid. Without a Factory() call the class is not creatable from its metadata.
  static const TClassInfo info =
      TClassBuilder<T>("TControl", &TComponent::StaticClassInfo())
          .Property("Left", &T::SetLeft)
          .Property("Top", &T::SetTop)
          .Property("Width", &T::SetWidth)
          .Property("Height", &T::SetHeight)
          .Property("Align", [](T& c, const TValue& v) { c.SetAlign(alignOf(v)); })
          .Property("TabOrder", &T::SetTabOrder)
          .Property("Font.Charset", ignoreIdent)
          .Property("Font.Color", ignoreIdent)
          .Property("Font.Height", ignoreInteger)
          .Property("Font.Name", [](T&, const TValue& v) { v.AsWideString(); })
          .Property("Font.Style", [](T&, const TValue& v) { v.AsSet(); })
          .Property("ParentFont", [](T&, const TValue& v) { v.AsBoolean(); })
          .Property("Color", ignoreIdent)
          .Property("Anchors", [](T&, const TValue& v) { v.AsSet(); })
          .Build();
  return info;
}

const TClassInfo& TControl::ClassInfo() const { return StaticClassInfo(); }

// Derived constructors call this before anyone outside can have named the component, so the object
// name set here may be empty; SetParentComponent sets it again.
void TControl::SetWidget(std::unique_ptr<QWidget> widget) {
  m_widget = std::move(widget);
  m_widget->setObjectName(QString::fromStdString(Name()));
}

// Nothing to do for a control that keeps no sizes inside its widget.
void TControl::Rescale(double) {}

// A null parent, or one that is not a TWinControl, is ignored and the control stays unplaced.
// Meant to be called once per control, as an earlier container is not told to drop it.
void TControl::SetParentComponent(TComponent* Parent) {
  auto* container = dynamic_cast<TWinControl*>(Parent);
  if (!container) return;
  m_parent = container;
  container->InsertControl(this);
  if (m_widget) {
    m_widget->setObjectName(QString::fromStdString(Name()));
    // From here the container's widget would delete this one too, besides m_widget. The control
    // has to go first: deleting a child widget detaches it from its Qt parent, so it is deleted
    // once.
    m_widget->setParent(container->Widget());
  }
}

// TWinControl

const TClassInfo& TWinControl::StaticClassInfo() {
  static const TClassInfo info =
      TClassBuilder<TWinControl>("TWinControl", &TControl::StaticClassInfo()).Build();
  return info;
}

const TClassInfo& TWinControl::ClassInfo() const { return StaticClassInfo(); }

// The list's order matters: bands are stacked in it, and it settles equal TabOrder values.
void TWinControl::InsertControl(TControl* control) { m_controls.push_back(control); }

// Does nothing when the control is not in the list.
void TWinControl::RemoveControl(TControl* control) {
  m_controls.erase(std::remove(m_controls.begin(), m_controls.end(), control), m_controls.end());
}

// Bands each cut a strip from the free rectangle, and alClient gets the rest. In a 400 by 300
// area, an alTop child of height 30 takes y 0 to 29, an alBottom child of height 20 takes y 280 to
// 299, and the client area is y 30 to 279, 250 high. The container's own widget must exist.
void TWinControl::AlignControls(double scale) {
  QWidget* self = Widget();
  // Leaves out the widget's frame, so aligned children do not cover a panel's bevel.
  QRect free = self->contentsRect();
  if (auto* box = qobject_cast<QGroupBox*>(self)) {
    // Children of a group box are placed in the box's own coordinates.
    free = box->rect();
  }
  // Children are visited in insertion order, so of two alTop children the first inserted lies
  // above the second.
  for (TControl* c : m_controls) {
    QWidget* w = c->Widget();
    if (!w) continue;
    // Runs on every layout, not just the first, so an override must compute from stored sizes and
    // not from its previous result.
    c->Rescale(scale);
    const int h = scaled(c->Height(), scale);
    switch (c->Align()) {
      case TAlign::alTop:
        w->setGeometry(free.left(), free.top(), free.width(), h);
        free.setTop(free.top() + h);
        break;
      case TAlign::alBottom:
        // QRect::bottom() is the last row inside the rectangle, top + height - 1, hence the + 1.
        // With bottom 299 and h 20 the band starts at 280.
        w->setGeometry(free.left(), free.bottom() + 1 - h, free.width(), h);
        free.setBottom(free.bottom() - h);
        break;
      case TAlign::alClient:
        break;  // takes what is left, below
      case TAlign::alNone:
        w->setGeometry(scaled(c->Left(), scale), scaled(c->Top(), scale),
                       c->PlacedWidth(scaled(c->Width(), scale)), h);
        break;
    }
  }
  // A second pass, because a band inserted after the client control still reduces its space.
  // Several alClient children would all get the same rectangle.
  for (TControl* c : m_controls) {
    if (c->Align() == TAlign::alClient && c->Widget()) c->Widget()->setGeometry(free);
  }
  // Done last: a nested container's free area depends on the geometry it has just been given.
  for (TControl* c : m_controls) {
    if (auto* container = dynamic_cast<TWinControl*>(c)) container->AlignControls(scale);
  }
}

// Appends to chain. A container adds no entry of its own; its children's entries take its place
// among its siblings.
void TWinControl::CollectTabOrder(std::vector<QWidget*>& chain) const {
  // Sorts a copy, since m_controls has to keep insertion order for the layout.
  std::vector<TControl*> ordered = m_controls;
  // Stable, so children with equal TabOrder stay in insertion order. Those without a stored one
  // have -1 and come before 0.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
  for (TControl* c : ordered) {
    if (auto* container = dynamic_cast<TWinControl*>(c)) {
      container->CollectTabOrder(chain);
    } else if (c->Widget() && c->Widget()->focusPolicy() & Qt::TabFocus) {
      chain.push_back(c->Widget());
    }
  }
}

// TForm

TForm::TForm(TComponent* Owner) : TWinControl(Owner) {
  auto widget = std::make_unique<QWidget>();
  // The form owns its widget through a unique_ptr, so Qt must not delete it when the window
  // closes.
  widget->setAttribute(Qt::WA_DeleteOnClose, false);
  SetWidget(std::move(widget));
  m_resizeWatcher = std::make_unique<ResizeWatcher>(*this);
  Widget()->installEventFilter(m_resizeWatcher.get());
}

TForm::~TForm() {
  // Stops relayouts while the controls are being destroyed. The destruction has to happen in this
  // destructor, while the container list that each control removes itself from still exists.
  Widget()->removeEventFilter(m_resizeWatcher.get());
  // Owned controls (and their widgets) go before the form's own widget.
  DestroyComponents();
}

const TClassInfo& TForm::StaticClassInfo() {
  using T = TForm;
  // Lookup starts at the class itself, so Font.Height and Font.Name here take the place of
  // TControl's versions, which discard the value. Most setters just store: the numbers depend on
  // one another and may come in any order, so Loaded applies them together.
  static const TClassInfo info =
      TClassBuilder<T>("TForm", &TWinControl::StaticClassInfo())
          .Property("Caption", &T::SetCaption)
          .Property("ClientWidth", [](T& f, const TValue& v) { f.m_clientWidth = v.AsInt32(); })
          .Property("ClientHeight", [](T& f, const TValue& v) { f.m_clientHeight = v.AsInt32(); })
          .Property("Font.Height", [](T& f, const TValue& v) { f.m_fontHeight = v.AsInt32(); })
          .Property("Font.Name", [](T& f, const TValue& v) { f.m_fontName = v.AsString(); })
          .Property("OldCreateOrder", [](T&, const TValue& v) { v.AsBoolean(); })
          .Property("PixelsPerInch",
                    [](T& f, const TValue& v) {
                      const int ppi = v.AsInt32();
                      // Also keeps zero and negative values out of the division in Loaded.
                      if (ppi < 24 || ppi > 960) throw EValueError("PixelsPerInch out of range");
                      f.m_pixelsPerInch = ppi;
                    })
          .Property("TextHeight", ignoreInteger)
          .Event("OnCreate", &T::OnCreate)
          .Build();
  return info;
}

const TClassInfo& TForm::ClassInfo() const { return StaticClassInfo(); }

void TForm::SetCaption(const std::u16string& caption) {
  m_caption = caption;
  Widget()->setWindowTitle(toQString(caption));
}

// If loading throws, OnCreate is not fired. The handler may have been bound by the description
// itself, so it is tested after the load.
void TForm::ReadDescription(std::string_view text) {
  LoadDescription(*this, text);
  if (OnCreate) OnCreate(this);
}

// The order matters. The scale comes first because all sizes use it; the font precedes the layout
// because labels measure their captions in it; the window gets its size before the children are
// placed inside; the tab chain needs the complete tree.
void TForm::Loaded() {
  TWinControl::Loaded();
  // The description's pixels are at its PixelsPerInch; Qt's are at the
  // screen's logical resolution.
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen, 96 is assumed. A description made at 96 and shown at 120 gets a scale of
  // 1.25.
  const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  m_scale = dpi / m_pixelsPerInch;
  // With no stored height the widget keeps its default font, and a stored face name is not applied
  // either.
  if (m_fontHeight != 0) {
    QFont font = Widget()->font();
    // The stored face where the system has it, else one of its metrics:
    // wider faces would run captions into the controls beside them.
    if (!m_fontName.empty()) {
      font.setFamilies({QString::fromStdString(m_fontName), "Liberation Sans", "Arial"});
    }
    // The sign of the stored height is dropped: -11 at scale 1.25 is 13.75 and gives 14 pixels.
    // The lower bound of 1 is there because Qt does not accept a pixel size of zero.
    font.setPixelSize(std::max(1, scaled(std::abs(m_fontHeight), m_scale)));
    Widget()->setFont(font);
  }
  // Without a stored client size, the outer size less a typical frame.
  const int clientWidth = m_clientWidth ? m_clientWidth : Width() - 8;
  // Zero counts as not stored. An outer size of 400 by 300 then gives a client area of 392 by 266.
  const int clientHeight = m_clientHeight ? m_clientHeight : Height() - 34;
  // For a window, move() positions the outer frame while resize() sets the area inside it, which
  // is why the client size is used below.
  Widget()->move(scaled(Left(), m_scale), scaled(Top(), m_scale));
  Widget()->resize(scaled(clientWidth, m_scale), scaled(clientHeight, m_scale));
  // Called directly because Qt may hold back the resize event of a hidden window until it is
  // shown.
  Relayout();
  std::vector<QWidget*> chain;
  CollectTabOrder(chain);
  // Links neighbours pairwise; with fewer than two widgets the loop does not run.
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
  // The window need not be active yet: Qt gives this widget the focus once it is.
  if (!chain.empty()) chain.front()->setFocus(Qt::OtherFocusReason);
}

// Uses the scale found by Loaded, or 1.0 before that; the screen is not asked again.
void TForm::Relayout() { AlignControls(m_scale); }

void TForm::Show() {
  Widget()->show();
  Widget()->activateWindow();
}

// Hides the window but keeps the widget and the form, so Show can bring it back.
void TForm::Close() { Widget()->close(); }

// TPanel

TPanel::TPanel(TComponent* Owner) : TWinControl(Owner) {
  auto frame = std::make_unique<QFrame>();
  frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
  SetWidget(std::move(frame));
}

const TClassInfo& TPanel::StaticClassInfo() {
  using T = TPanel;
  static const TClassInfo info =
      TClassBuilder<T>("TPanel", &TWinControl::StaticClassInfo())
          .Factory()
          .Property("Caption", &T::SetCaption)
          .Property("BevelOuter",
                    [](T& p, const TValue& v) {
                      const std::string& bevel = v.AsIdent();
                      // Checked before the frame is touched, so the last branch below can only
                      // mean bvLowered.
                      if (bevel != "bvNone" && bevel != "bvRaised" && bevel != "bvLowered") {
                        throw EValueError("BevelOuter " + bevel + " is not a bevel");
                      }
                      // Valid because the constructor gave the panel a QFrame. The other controls
                      // rely on their constructors in the same way when they cast Widget().
                      auto* frame = static_cast<QFrame*>(p.Widget());
                      frame->setFrameStyle(bevel == "bvNone" ? QFrame::NoFrame
                                           : bevel == "bvRaised"
                                               ? (QFrame::Panel | QFrame::Raised)
                                               : (QFrame::Panel | QFrame::Sunken));
                    })
          .Build();
  return info;
}

const TClassInfo& TPanel::ClassInfo() const { return StaticClassInfo(); }

void TPanel::SetCaption(const std::u16string& caption) {
  // A panel's caption would be drawn in its middle; the forms here keep it
  // empty, so only an empty one is accepted rather than one silently lost.
  if (!caption.empty()) throw EValueError("panel captions are not supported");
}

// TGroupBox

TGroupBox::TGroupBox(TComponent* Owner) : TWinControl(Owner) {
  SetWidget(std::make_unique<QGroupBox>());
}

const TClassInfo& TGroupBox::StaticClassInfo() {
  using T = TGroupBox;
  static const TClassInfo info = TClassBuilder<T>("TGroupBox", &TWinControl::StaticClassInfo())
                                     .Factory()
                                     .Property("Caption", &T::SetCaption)
                                     .Build();
  return info;
}

const TClassInfo& TGroupBox::ClassInfo() const { return StaticClassInfo(); }

void TGroupBox::SetCaption(const std::u16string& caption) {
  static_cast<QGroupBox*>(Widget())->setTitle(toQString(caption));
}

// Read back from the widget, which holds the only copy of the caption.
std::u16string TGroupBox::Caption() const {
  return fromQString(static_cast<QGroupBox*>(Widget())->title());
}

// TLabel

TLabel::TLabel(TComponent* Owner) : TControl(Owner) { SetWidget(std::make_unique<QLabel>()); }

const TClassInfo& TLabel::StaticClassInfo() {
  using T = TLabel;
  static const TClassInfo info = TClassBuilder<T>("TLabel", &TControl::StaticClassInfo())
                                     .Factory()
                                     .Property("Caption", &T::SetCaption)
                                     .Build();
  return info;
}

const TClassInfo& TLabel::ClassInfo() const { return StaticClassInfo(); }

void TLabel::SetCaption(const std::u16string& caption) {
  static_cast<QLabel*>(Widget())->setText(toQString(caption));
}

// A caption wider than its stored space widens the label: scaled width 75 with a size hint of 90
// gives 90. AlignControls asks for this only with alNone; aligned labels get the width of their
// band or area.
int TLabel::PlacedWidth(int scaledWidth) const {
  return std::max(scaledWidth, Widget()->sizeHint().width());
}

std::u16string TLabel::Caption() const {
  return fromQString(static_cast<QLabel*>(Widget())->text());
}

// TButton

TButton::TButton(TComponent* Owner) : TControl(Owner) {
  auto button = std::make_unique<QPushButton>();
  // Capturing this is sound because the control owns the button, and the connection ends when the
  // button is destroyed.
  QObject::connect(button.get(), &QPushButton::clicked, [this] { Click(); });
  SetWidget(std::move(button));
}

const TClassInfo& TButton::StaticClassInfo() {
  using T = TButton;
  static const TClassInfo info = TClassBuilder<T>("TButton", &TControl::StaticClassInfo())
                                     .Factory()
                                     .Property("Caption", &T::SetCaption)
                                     .Event("OnClick", &T::OnClick)
                                     .Build();
  return info;
}

const TClassInfo& TButton::ClassInfo() const { return StaticClassInfo(); }

void TButton::SetCaption(const std::u16string& caption) {
  static_cast<QPushButton*>(Widget())->setText(toQString(caption));
}

std::u16string TButton::Caption() const {
  return fromQString(static_cast<QPushButton*>(Widget())->text());
}

// Shared by user presses and direct calls. The handler gets this control as Sender; with no
// handler bound nothing happens.
void TButton::Click() {
  if (OnClick) OnClick(this);
}

// TTntEdit

TTntEdit::TTntEdit(TComponent* Owner) : TControl(Owner) {
  SetWidget(std::make_unique<QLineEdit>());
}

const TClassInfo& TTntEdit::StaticClassInfo() {
  using T = TTntEdit;
  static const TClassInfo info = TClassBuilder<T>("TTntEdit", &TControl::StaticClassInfo())
                                     .Factory()
                                     .Property("Text", &T::SetText)
                                     .Build();
  return info;
}

const TClassInfo& TTntEdit::ClassInfo() const { return StaticClassInfo(); }

std::u16string TTntEdit::Text() const {
  return fromQString(static_cast<QLineEdit*>(Widget())->text());
}

void TTntEdit::SetText(const std::u16string& text) {
  static_cast<QLineEdit*>(Widget())->setText(toQString(text));
}

// TTntMemo

namespace {

// Qt makes Shift+Enter a line separator (U+2028), a character of its own
// that forces a text to UCS-2 and reaches the phone as no line break at all;
// the platform's memo makes it the line break Enter makes.
class ShiftEnterBreaksTheLine final : public QObject {
 public:
  explicit ShiftEnterBreaksTheLine(QPlainTextEdit* memo) : QObject(memo), m_memo(memo) {}

 protected:
  // Consumes Shift+Enter on either Enter key, even with further modifiers held, and passes all
  // other events on.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_memo && event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
          (key->modifiers() & Qt::ShiftModifier)) {
        // Starts a new block, which Text and Lines treat as a line break like any other.
        m_memo->textCursor().insertBlock();
        m_memo->ensureCursorVisible();
        // Keeps the key from the memo, which would otherwise insert its line separator as well.
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPlainTextEdit* m_memo;
};

}  // namespace

TTntMemo::TTntMemo(TComponent* Owner) : TControl(Owner) {
  auto memo = std::make_unique<QPlainTextEdit>();
  memo->installEventFilter(new ShiftEnterBreaksTheLine(memo.get()));  // owned by the memo
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setTabChangesFocus(true);  // Tab moves on, as in the platform's memo
  SetWidget(std::move(memo));
}

const TClassInfo& TTntMemo::StaticClassInfo() {
  using T = TTntMemo;
  static const TClassInfo info =
      TClassBuilder<T>("TTntMemo", &TControl::StaticClassInfo())
          .Factory()
          .Property("Lines.Strings", [](T& m, const TValue& v) { m.SetLines(v.AsStrings()); })
          .Property("ScrollBars",
                    [](T&, const TValue& v) {
                      // The constructor turns both scroll bars off, so any other setting would be
                      // lost without notice.
                      if (v.AsIdent() != "ssNone") {
                        throw EValueError("only ScrollBars = ssNone is supported");
                      }
                    })
          .Build();
  return info;
}

const TClassInfo& TTntMemo::ClassInfo() const { return StaticClassInfo(); }

// The document's raw text keeps every character as typed: toPlainText()
// would turn a no-break space into a space and U+2028 into a line break.
// Blocks (the memo's lines) are separated by U+2029 there.
std::u16string TTntMemo::Text() const {
  const QString raw = static_cast<QPlainTextEdit*>(Widget())->document()->toRawText();
  std::u16string joined;
  // Each separator grows from one unit to two; the spare 16 covers that many line breaks before
  // the string may have to grow.
  joined.reserve(static_cast<std::size_t>(raw.size()) + 16);
  for (const QChar c : raw) {
    // Raw "ab", U+2029, "c" becomes "ab", CR, LF, "c". A U+2028 already in the text is copied as
    // it is.
    if (c == QChar::ParagraphSeparator) {
      joined += u"\r\n";
    } else {
      joined += static_cast<char16_t>(c.unicode());
    }
  }
  return joined;
}

// Reduces CR LF to LF, so that each pair makes one block and Text gives the pair back.
void TTntMemo::SetText(const std::u16string& text) {
  std::u16string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only directly before an LF. The bounds test comes first, so a CR at the very end
    // is kept without reading past the text.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    plain += text[i];
  }
  static_cast<QPlainTextEdit*>(Widget())->setPlainText(toQString(plain));
}

std::vector<std::u16string> TTntMemo::Lines() const {
  std::vector<std::u16string> lines;
  const QString raw = static_cast<QPlainTextEdit*>(Widget())->document()->toRawText();
  // Splitting an empty string would give one empty line; an empty memo reports none. A memo of two
  // empty lines holds one separator and reports two.
  if (raw.isEmpty()) return lines;
  for (const QString& line : raw.split(QChar::ParagraphSeparator))
    lines.push_back(fromQString(line));
  return lines;
}

// No lines and a single empty line both give an empty text, so Lines reports none in either case.
void TTntMemo::SetLines(const std::vector<std::u16string>& lines) {
  std::u16string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += u"\r\n";
    text += lines[i];
  }
  SetText(text);
}

// Goes to the end of the text wherever the cursor is.
void TTntMemo::AddLine(const std::u16string& line) {
  static_cast<QPlainTextEdit*>(Widget())->appendPlainText(toQString(line));
}

void TTntMemo::Clear() { static_cast<QPlainTextEdit*>(Widget())->clear(); }

// TStatusBar

TStatusBar::TStatusBar(TComponent* Owner) : TControl(Owner) {
  // A status bar is a bottom band unless its description says otherwise.
  SetAlign(TAlign::alBottom);
  auto bar = std::make_unique<QStatusBar>();
  bar->setSizeGripEnabled(true);
  SetWidget(std::move(bar));
}

const TClassInfo& TStatusBar::StaticClassInfo() {
  using T = TStatusBar;
  static const TClassInfo info =
      TClassBuilder<T>("TStatusBar", &TControl::StaticClassInfo())
          .Factory()
          .Property("Panels", [](T& s, const TValue& v) { s.setPanels(v); })
          .Property("SimplePanel",
                    [](T&, const TValue& v) {
                      // False is accepted because it is how the bar behaves anyway.
                      if (v.AsBoolean()) throw EValueError("SimplePanel is not supported");
                    })
          .Property("SizeGrip",
                    [](T& s, const TValue& v) {
                      static_cast<QStatusBar*>(s.Widget())->setSizeGripEnabled(v.AsBoolean());
                    })
          .Property("UseSystemFont", [](T&, const TValue& v) { v.AsBoolean(); })
          .Build();
  return info;
}

const TClassInfo& TStatusBar::ClassInfo() const { return StaticClassInfo(); }

// Appends one label per item, in order, so an item's position is the index PanelText and
// SetPanelText take. Name() is read here for the object names, so a name set later does not reach
// them.
void TStatusBar::setPanels(const TValue& value) {
  auto* bar = static_cast<QStatusBar*>(Widget());
  const auto& items = value.AsCollection();
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto label = std::make_unique<QLabel>();
    label->setObjectName(QString::fromStdString(Name() + ".Panel" + std::to_string(i)));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Used when the item stores no width.
    int width = 50;
    for (const auto& p : items[i].Properties) {
      if (p.Name == "Text") {
        label->setText(toQString(p.value().AsWideString()));
      } else if (p.Name == "Width") {
        width = p.value().AsInt32();
      } else {
        // Thrown before the label joins the bar, so the rejected panel is not left half made;
        // panels already added stay.
        throw EValueError("a status panel has no property " + p.Name);
      }
    }
    // The last panel stretches to the right edge whatever its stored width.
    bar->addWidget(label.get(), i + 1 == items.size() ? 1 : 0);
    // The bar is now the label's Qt parent too. m_panels is destroyed before the base class's
    // widget, so the labels detach themselves before the bar goes.
    m_panels.push_back(std::move(label));
    // Kept in step with m_panels: Rescale uses one index for both.
    m_panelWidths.push_back(width);
  }
}

// Starts from the stored widths, so repeated layouts do not add up: 50 at scale 1.25 is 63 every
// time. The last panel is left out so that it can stretch, and writing i + 1 avoids unsigned
// wraparound when there are no panels.
void TStatusBar::Rescale(double scale) {
  for (std::size_t i = 0; i + 1 < m_panels.size(); ++i) {
    m_panels[i]->setFixedWidth(scaled(m_panelWidths[i], scale));
  }
}

int TStatusBar::PanelCount() const { return static_cast<int>(m_panels.size()); }

// An index out of range throws std::out_of_range. A negative one does too, as the cast turns it
// into a huge value.
std::u16string TStatusBar::PanelText(int index) const {
  return fromQString(
      static_cast<QLabel*>(m_panels.at(static_cast<std::size_t>(index)).get())->text());
}

void TStatusBar::SetPanelText(int index, const std::u16string& text) {
  static_cast<QLabel*>(m_panels.at(static_cast<std::size_t>(index)).get())
      ->setText(toQString(text));
}

// Call this before loading a description that names these classes. TControl, TWinControl and TForm
// are left out, having no factory to create them with.
void RegisterControls() {
  for (const TClassInfo* info :
       {&TPanel::StaticClassInfo(), &TGroupBox::StaticClassInfo(), &TLabel::StaticClassInfo(),
        &TButton::StaticClassInfo(), &TTntEdit::StaticClassInfo(), &TTntMemo::StaticClassInfo(),
        &TStatusBar::StaticClassInfo()}) {
    RegisterClass(*info);
  }
}

}  // namespace vcl

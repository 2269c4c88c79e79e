// The shared form of the one-line fields: a line edit and a "..." button in a layout without
// margins, one line high; and the named labels of the settings pages.
#pragma once

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace projectwidgets {

struct FieldNames {
    const char* widget;
    const char* layout;
    const char* lineEdit;
    const char* button;
};

inline void SetUpFieldForm(QWidget* field, int width, QLayout* layout, QLineEdit* lineEdit,
                           QPushButton* button, const FieldNames& names)
{
    field->setObjectName(QLatin1String(names.widget));
    field->resize(width, 20);
    field->setMinimumSize(80, 20);
    field->setFixedHeight(20);
    layout->setObjectName(QLatin1String(names.layout));
    layout->setContentsMargins(0, 0, 0, 0);
    lineEdit->setObjectName(QLatin1String(names.lineEdit));
    button->setObjectName(QLatin1String(names.button));
    button->setMaximumWidth(40);
}

// A label with its object name and alignment.
inline QLabel* NamedLabel(QWidget* parent, const char* objectName, const QString& text,
                          Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setAlignment(alignment);
    return label;
}

}  // namespace projectwidgets

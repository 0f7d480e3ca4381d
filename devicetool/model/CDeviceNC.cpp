#include <model/CDeviceNC.h>

namespace tidewell {

QString CDeviceNC::text(Field field) const
{
    if (field == Field::Count_)
        return {};
    if (field == Field::Pt)
        return QString::number(m_pt);
    return m_text[index(field)];
}

void CDeviceNC::setText(Field field, const QString& value)
{
    if (field == Field::Pt || field == Field::Count_)
        return;
    m_text[index(field)] = value;
}

}  // namespace tidewell

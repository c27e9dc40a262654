#pragma once
// Settings of the installation. Read from the file named by $KALDA_CONFIG, else
// "ProducaoAutomatizada.ini" in the host's folder; environment variables KALDA_<GROUP>_<KEY>
// override single values (for tests and the demo).

#include <QString>
#include <QVariant>

QVariant Configuracao(const QString &chave, const QVariant &padrao = {});
QString ArquivoConfiguracao();

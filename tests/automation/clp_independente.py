#!/usr/bin/python3
"""A conveyor PLC on a Modbus TCP server that is not line-sim (pymodbus), with the same
register map and handshake: identifier 100 (1 = a box is waiting), the station's item 101
(1 ready, 0 busy), the reading from 110, one character code per register, 0xFFFF after its
end. The station's "0" takes the box away, its next "1" presents the next one. Every unit id
is served. Prints "retirada <reading>" for each box taken.

    clp_independente.py PORT READING...
"""
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartTcpServer

IDENTIFICADOR, ESCRITA, DADOS, QTDE_DADOS = 100, 101, 110, 32


class Registros(ModbusSequentialDataBlock):
    def __init__(self, leituras):
        super().__init__(0, [0] * 256)
        self.leituras = list(leituras)
        self.apresentada = None
        self.apresentar()

    def apresentar(self):
        if not self.leituras:
            return
        self.apresentada = self.leituras.pop(0)[:QTDE_DADOS]
        dados = [ord(c) for c in self.apresentada]
        dados += [0xFFFF] * (QTDE_DADOS - len(dados))
        super().setValues(DADOS, dados)
        super().setValues(IDENTIFICADOR, [1])

    def setValues(self, address, values):
        super().setValues(address, values)
        if not isinstance(values, list):
            values = [values]
        if address <= ESCRITA < address + len(values):
            valor = values[ESCRITA - address]
            if valor == 0 and self.apresentada is not None:
                super().setValues(IDENTIFICADOR, [0])
                print("retirada", self.apresentada, flush=True)
                self.apresentada = None
            elif valor == 1 and self.apresentada is None:
                self.apresentar()


def main():
    porta = int(sys.argv[1])
    contexto = ModbusServerContext(
        slaves=ModbusSlaveContext(hr=Registros(sys.argv[2:]), zero_mode=True), single=True)
    print("escutando", porta, flush=True)
    StartTcpServer(context=contexto, address=("127.0.0.1", porta))


if __name__ == "__main__":
    main()

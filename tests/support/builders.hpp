#pragma once

// Builders for the stations, order lines and receipts tests and benchmarks work with: only what
// a caller names is set, the rest keeps its default, so a case shows exactly what it is about.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/station.hpp"
#include "core/order/order.hpp"
#include "core/order/receipt.hpp"

namespace zelmo::test {

// A station as stored in settings, with no printer address, named after its id unless `name`
// is given; `receipts` makes it take receipts.
inline PrinterConfig station(std::string id, bool active = true,
                             std::vector<std::string> categories = {}, bool receipts = false,
                             std::string name = {}) {
  PrinterConfig s;
  s.id = std::move(id);
  s.active = active;
  s.collection_ids = std::move(categories);
  s.receives_receipts = receipts;
  s.collection_name = name.empty() ? s.id : std::move(name);
  return s;
}

// `s` sending to `endpoint`: with_printer(station("k"), SocketEndpoint{"127.0.0.1", 9100}).
inline PrinterConfig with_printer(PrinterConfig s, Endpoint endpoint) {
  s.endpoint = std::move(endpoint);
  return s;
}

// One line of an order; what is not given stays empty.
inline OrderItem item(std::string name, int quantity, double price = 0,
                      std::vector<std::string> options = {},
                      std::optional<std::string> comment = {}, std::optional<std::string> code = {},
                      std::vector<std::string> categories = {}) {
  OrderItem it;
  it.name = std::move(name);
  it.quantity = quantity;
  it.price = price;
  it.options = std::move(options);
  it.comment = std::move(comment);
  it.code = std::move(code);
  it.categories = std::move(categories);
  return it;
}

// One line of an order filed under menu categories, the way stations pick what they print.
inline OrderItem item(std::string name, int quantity, std::vector<std::string> categories) {
  return item(std::move(name), quantity, 0, {}, {}, {}, std::move(categories));
}

// A customer receipt with every block filled: the employee note, the branch head, the buyer,
// discounts, fees, taxes, payments, the VAT and delivery codes. No logo: a caller that wants
// one adds its own picture.
inline ReceiptExtras full_extras() {
  ReceiptExtras e;
  e.note = R"({"code":"E12","firstBalance":50000,"lastBalance":"45,500"})";
  e.phone = "99112233";
  e.address = "Сүхбаатар дүүрэг";
  e.branch_name = "Зэлмо ресторан";
  e.printed_at = "2026-03-07 12:31";
  e.terminal_code = "T-07";
  e.order_number = "A-1042";
  e.channel = "Зааланд";
  e.vat_bill_id = "000123456789";
  e.cashier = "Сараа";
  e.show_buyer = true;
  e.buyer_org = true;
  e.buyer_emphasis = true;
  e.buyer_register = "5123456";
  e.buyer_company = "Монгол ХХК";
  e.buyer_name = "Бат";
  e.buyer_phone = "88001122";
  e.buyer_address = "3-р хороо";
  e.delivery_time = "18:30";
  e.order_comment = "Халуун";
  e.discount = "500";
  e.discount_items = {{"Карт", "300"}, {"Купон", "200"}};
  e.loyalty = "100";
  e.fee = "1,000";
  e.charge_items = {{"Хүргэлт", "1,000"}};
  e.vat_amount = "409";
  e.city_tax = "41";
  e.payable = "4,900";
  e.paid = "5,000";
  e.payment_method = "Бэлэн";
  e.payment_items = {{"Карт", "3,000"}, {"Бэлэн", "2,000"}};
  e.vat_data = "1234567890123456789012345678901234567890|4900|20260307";
  e.lottery = "AB 1234";
  e.vat_include_amount = "4,900";
  e.delivery_code = "DLV-8842";
  e.delivery_cutlery = true;
  return e;
}

}  // namespace zelmo::test

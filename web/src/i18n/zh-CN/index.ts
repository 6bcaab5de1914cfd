// One dictionary, merged from one file per area; each area keeps its own prefixes.
import base from './base';
import cashier from './cashier';
import orders from './orders';
import shift from './shift';

export default { ...base, ...cashier, ...orders, ...shift };

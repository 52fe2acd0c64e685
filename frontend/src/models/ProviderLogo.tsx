import { RELAY_PROVIDER_ID } from '../lib/providerTable';
import { hasBrand, providerColor } from '../lib/providers';
import type { Provider } from './providersApi';
import './models.css';

export function ProviderLogo({ provider, size = 36 }: { provider: Provider; size?: number }) {
  const style = { width: size, height: size, fontSize: size * 0.45 };
  if (provider.id === RELAY_PROVIDER_ID) {
    return (
      <span className="p-logo p-logo-relay" style={style} aria-hidden="true">
        R
      </span>
    );
  }
  if (hasBrand(provider.id) || !provider.icon) {
    return (
      <span className="p-logo" style={{ ...style, background: providerColor(provider.id) }} aria-hidden="true">
        {(provider.name || provider.id).slice(0, 1).toUpperCase()}
      </span>
    );
  }
  return (
    <span className="p-logo p-logo-text" style={style} aria-hidden="true">
      {provider.icon}
    </span>
  );
}

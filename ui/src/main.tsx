import { render } from 'preact';
import { App } from './App';
import { applyFontSet } from './fonts';
import './styles.css';

applyFontSet();
render(<App />, document.getElementById('app')!);
